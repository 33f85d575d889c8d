// The binary: the host machine as the DOS layer sees it, the terminal as the console, then the
// program.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "console/crt.h"
#include "console/terminal.h"
#include "dos/dos.h"
#include "settings/settings_record.h"
#include "shell/shell.h"

int main(int argc, char** argv, char** envp) {
  // The subcommands come first: they need no terminal, card or settings record.
  const cli::Launch launch =
      cli::Run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (!launch.fullScreen) return launch.exitCode;

  dos::MachineConfig config = dos::ConfigFromHost(argc, argv, envp);
  if (!config.configProblem.empty()) {
    std::fprintf(stderr, "torvek: %s\n", config.configProblem.c_str());
    return 2;
  }
  std::string why;
  std::unique_ptr<crt::Backend> terminal = crt::OpenTerminalBackend(&why);
  if (!terminal) {
    std::fprintf(stderr, "torvek: needs a terminal (%s)\n", why.c_str());
    return 2;
  }
  dos::Boot(config);
  if (const std::string problem = dos::StartProblem(); !problem.empty()) {
    terminal.reset();
    std::fprintf(stderr, "torvek: %s\n", problem.c_str());
    return 2;
  }
  crt::Init(std::move(terminal));
  ResetProgramState();
#ifdef TORVEK_INSTALLED_COPY
  SetInstalledCopy(true);
#endif
  int code = RunTorvek();
  crt::Done();
  return code;
}
