#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>

namespace quillmere {

#if !defined(__SANITIZE_ADDRESS__)
// Runs `body` in a child process whose address space may grow by at most `bytes`; true when
// it returned true there. (Under AddressSanitizer the shadow memory alone exceeds any such
// limit, so the sanitized build leaves these checks out.)
inline bool WithinMemory(int64_t bytes, const std::function<bool()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    const rlim_t cap = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + rlim_t(bytes);
    const rlimit limit{cap, cap};
    bool ok = false;
    try {
      ok = pages > 0 && setrlimit(RLIMIT_AS, &limit) == 0 && body();
    } catch (...) {
    }
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}
#endif

}  // namespace quillmere
