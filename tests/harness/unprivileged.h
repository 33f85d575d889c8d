// Runs a piece of a test as a user whose file permissions hold: as root, in a child process
// that has taken the ids of an unprivileged user first (root passes every permission check).
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace harness {

// The unprivileged ids a root test runs as ("nobody" on most systems).
constexpr uid_t kUnprivilegedId = 65534;

// Hands `tree` to the unprivileged user when running as root, so it can work there as the
// owner; does nothing otherwise.
inline void GiveToUnprivileged(const std::filesystem::path& tree) {
  if (geteuid() != 0) return;
  if (lchown(tree.c_str(), kUnprivilegedId, kUnprivilegedId) != 0) return;
  for (const auto& e : std::filesystem::recursive_directory_iterator(tree)) {
    if (lchown(e.path().c_str(), kUnprivilegedId, kUnprivilegedId) != 0) return;
  }
}

// Runs `body` in a child process without root's privileges; returns what `body` returned, or
// -1 when the child could not drop them or did not end normally.
inline int RunUnprivileged(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 ||
                           setresgid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0 ||
                           setresuid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0)) {
      _exit(255);
    }
    int code = 254;
    try {
      code = body();
    } catch (...) {
    }
    _exit(code);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  const int code = WEXITSTATUS(status);
  return code == 255 || code == 254 ? -1 : code;
}

}  // namespace harness
