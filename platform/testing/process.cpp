/*
 * Spawns a program with this process's environment plus the caller's entries and connects its
 * stdin, stdout and stderr to pipes. A single poll loop writes the input and collects both outputs
 * until each reaches end of file, and then the child is reaped. A failure to start comes back as
 * status 127 with a message in err; only pipe creation throws.
 */
#include "platform/testing/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace ferrypic::testing {

ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& input) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry;
  }
  for (const std::string& entry : env) {
    auto eq = entry.find('=');
    std::string name = entry.substr(0, eq);
    // An entry that ends right after its '=', such as "HOME=", removes the variable instead of
    // setting it to an empty value.
    if (eq + 1 == entry.size()) {
      vars.erase(name);
    } else {
      vars[name] = entry;
    }
  }
  std::vector<std::string> envStrings;
  for (auto& [name, entry] : vars) envStrings.push_back(entry);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps every pipe end out of the child except the copies that dup2 places on 0, 1
  // and 2, which do not inherit the flag.
  if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  // The child's pipe ends are closed in this process so that reads here see end of file once the
  // child closes its own copies.
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ProcessResult result;
  if (rc != 0) {
    ::close(inPipe[1]);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    result.status = 127;
    result.err = std::string("cannot run ") + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  std::size_t written = 0;
  // With no input, stdin is closed at once so the child reads end of file. Otherwise writes are
  // made non-blocking, so a full pipe cannot stall the loop while the child waits for its output
  // to be read.
  if (input.empty()) {
    ::close(inPipe[1]);
    inPipe[1] = -1;
  } else {
    ::fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
  }
  pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inPipe[1], POLLOUT, 0}};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    fds[2].fd = inPipe[1];
    // The stdin slot is polled only while it is still open, and a failed poll, such as one
    // interrupted by a signal, is simply retried.
    if (::poll(fds, inPipe[1] >= 0 ? 3 : 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
    if (inPipe[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(inPipe[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 || written == input.size()) {
        ::close(inPipe[1]);
        inPipe[1] = -1;
      }
    }
  }
  if (inPipe[1] >= 0) ::close(inPipe[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by signal 9 reports 128 + 9 = 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

bool haveProgram(const std::string& program) {
  // The name is passed as $0 instead of being spliced into the script, so it needs no quoting;
  // command -v fails when the name is not found.
  return runProcess({"sh", "-c", "command -v \"$0\" >/dev/null", program}).status == 0;
}

}  // namespace ferrypic::testing
