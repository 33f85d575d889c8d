// Environment, arguments, packed dates, exit hooks and the program's one end point.
#include <exception>
#include <optional>
#include <utility>

#include "console/crt.h"
#include "dos/dos_internal.h"

namespace dos::detail {
namespace {

struct Hooks {
  std::vector<std::pair<int, ExitHook>> list;
  int nextId = 1;
};
Hooks& H() {
  static Hooks hooks;
  return hooks;
}

// Runs and removes every hook, the last registered first. A hook's own end does not stop the
// chain; the last such end is returned. Another exception is passed on after the chain.
std::optional<ProgramEnd> RunHookChain() {
  std::optional<ProgramEnd> end;
  std::exception_ptr other;
  auto& list = H().list;
  while (!list.empty()) {
    ExitHook hook = std::move(list.back().second);
    list.pop_back();
    try {
      if (hook) hook();
    } catch (const ProgramEnd& e) {
      end = e;
    } catch (...) {
      if (!other) other = std::current_exception();
    }
  }
  if (other) std::rethrow_exception(other);
  return end;
}

bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

void ResetExitHooks() {
  H() = Hooks{};
}

}  // namespace dos::detail

namespace dos {
using namespace detail;

std::string GetEnv(std::string_view name) {
  const auto& env = S().cfg.env;
  auto it = env.find(std::string(name));
  return it == env.end() ? std::string() : it->second;
}

std::string ParamStr(int i) {
  if (i == 0) return S().programPath;
  const auto& args = S().cfg.args;
  if (i < 0 || static_cast<size_t>(i) >= args.size()) return {};
  return args[static_cast<size_t>(i)];
}

int ParamCount() {
  size_t n = S().cfg.args.size();
  return n > 1 ? static_cast<int>(n - 1) : 0;
}

int FloppyCount() {
  return S().cfg.floppies;
}

uint32_t PackDateTime(int year, int month, int day, int hour, int minute, int second) {
  auto date =
      static_cast<uint32_t>(((year - 1980) & 0x7F) << 9 | (month & 0xF) << 5 | (day & 0x1F));
  auto time =
      static_cast<uint32_t>((hour & 0x1F) << 11 | (minute & 0x3F) << 5 | ((second / 2) & 0x1F));
  return date << 16 | time;
}

DateTime UnpackDateTime(uint32_t packed) {
  auto time = static_cast<int>(packed & 0xFFFF);
  auto date = static_cast<int>(packed >> 16);
  return {1980 + (date >> 9), (date >> 5) & 0xF,  date & 0x1F,
          time >> 11,         (time >> 5) & 0x3F, (time & 0x1F) * 2};
}

bool IsValidDateTime(uint16_t time, uint16_t date) {
  DateTime d = UnpackDateTime(static_cast<uint32_t>(date) << 16 | time);
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.month < 1 || d.month > 12 || d.day < 1) return false;
  int days = kDays[d.month - 1] + (d.month == 2 && IsLeap(d.year) ? 1 : 0);
  return d.day <= days && d.hour <= 23 && d.minute <= 59 && d.second <= 58;
}

int AddExitHook(ExitHook hook) {
  int id = H().nextId++;
  H().list.emplace_back(id, std::move(hook));
  return id;
}

void RemoveExitHook(int id) {
  auto& list = H().list;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->first == id) {
      list.erase(it);
      return;
    }
  }
}

void RunExitHooks() {
  RunHookChain();
}

void Halt(int code) {
  throw ProgramEnd{code, false};
}
void RunError(int code) {
  throw ProgramEnd{code, true};
}
void RunErrorOn(int code, std::string_view what) {
  S().subject = what;
  S().subjectIsHost = false;
  throw ProgramEnd{code, true};
}
void Check(int err) {
  if (err != 0) RunError(err);
}

int RunProgram(const std::function<void()>& body) {
  ProgramEnd end{0, false};
  std::exception_ptr other;
  try {
    body();
  } catch (const ProgramEnd& e) {
    end = e;
  } catch (...) {
    other = std::current_exception();
  }
  // As with the exit procedures of old: a hook that ends the program sets the exit code, and
  // a run-time error anywhere on the way out is reported.
  if (std::optional<ProgramEnd> hookEnd = RunHookChain()) {
    end.code = hookEnd->code;
    end.runtimeError = end.runtimeError || hookEnd->runtimeError;
  }
  CloseAllFiles();
  if (other) std::rethrow_exception(other);
  if (end.runtimeError) {
    try {
      // The report is a line of its own, also after a screen that left the cursor mid-row.
      if (crt::WhereX() != 1) crt::WriteLn();
      crt::WriteLn("Runtime error " + std::to_string(end.code));
      const std::string detail = RunErrorDetail(end.code);
      if (!detail.empty()) crt::WriteLn(detail);
    } catch (const ProgramEnd&) {
    }
  }
  return end.code;
}

}  // namespace dos
