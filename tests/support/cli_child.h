#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace quillmere {

// Starts the program `cli` with `args` in a child process: its standard output goes to the
// descriptor `out` (or nowhere when it is -1), its standard error to the file `stderrPath`,
// its standard input is empty, and its temporary and configuration folders are `folder`'s
// "tmp" and "config". `inChild` runs in the child just before the program starts (limits,
// another account). Returns the child's id.
inline pid_t StartCli(const std::string& cli, const std::vector<std::string>& args,
                      const std::string& folder, const std::string& stderrPath, int out = -1,
                      const std::function<void()>& inChild = {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (out < 0) out = open("/dev/null", O_WRONLY);
    dup2(out, STDOUT_FILENO);
    const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(err, STDERR_FILENO);
    const int none = open("/dev/null", O_RDONLY);
    dup2(none, STDIN_FILENO);
    if (inChild) inChild();
    setenv("TMPDIR", (folder + "tmp").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder + "config").c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(cli.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(cli.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for the child `pid`; its wait status.
inline int WaitForChild(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace quillmere
