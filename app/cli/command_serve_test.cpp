// ferrypic-cli serve as a user runs it: a real process serving on loopback, stopped by a signal.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"
#include "wifi/http_test_client.h"

namespace ferrypic {
namespace {

// A running `ferrypic-cli serve`, its stdout read line by line.
class ServeProcess {
 public:
  // The child sends its stdout into the pipe, drops FERRYPIC_HOME so only --home chooses the home,
  // and execs the CLI, exiting 127 if exec fails. The pipe is close-on-exec, and dup2 leaves the
  // new stdout open across exec. If pipe2 fails, pid_ and out_ stay -1.
  explicit ServeProcess(std::vector<std::string> args) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipeFds[1], STDOUT_FILENO);
      ::unsetenv("FERRYPIC_HOME");
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(FERRYPIC_CLI_PATH));
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    out_ = pipeFds[0];
  }
  // A child not yet waited for is killed, so a failed assertion leaves no server running.
  ~ServeProcess() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // The next line of output, or "" at the end or after 10 seconds without one.
  std::string line() {
    // Returns a buffered line first; otherwise waits up to 10 seconds for more data, returning ""
    // on timeout, end of file or a read error.
    while (true) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string text = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return text;
      }
      pollfd poller{out_, POLLIN, 0};
      if (::poll(&poller, 1, 10000) <= 0) return {};
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The value after `prefix` on the next line that starts with it.
  std::string valueOf(const std::string& prefix) {
    // An empty line in the output also ends the search, just as timeout and end of file do.
    for (std::string text = line(); !text.empty(); text = line()) {
      // rfind with position 0 only matches at the start, so this is a starts-with test.
      if (text.rfind(prefix, 0) == 0) return text.substr(prefix.size());
    }
    return {};
  }
  int signalAndWait(int signal) {
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    // A child killed by a signal is reported as 128 plus the signal, for example 143 for SIGTERM,
    // so 0 proves a normal exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool waited_ = false;
  std::string buffer_;
};

TEST(ServeCommandTest, ServesWithTheCodeAndStopsOnEitherSignal) {
  // Each signal gets its own home folder and process.
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    testing::TempDir home;
    ServeProcess serve({"--home", home.path().string(), "serve", "--loopback", "--port", "0",
                        "--access-code", "13572468"});
    const std::string url = serve.valueOf("URL ");
    const int port = std::stoi(serve.valueOf("Port "));
    EXPECT_EQ(url, "http://localhost:" + std::to_string(port));
    EXPECT_EQ(serve.valueOf("Access code "), "13572468");

    // Without the code the listing is refused with 401.
    EXPECT_EQ(testing::send(port, {"GET", "/list?path=/", {}, ""}).status, 401);
    const auto body = testing::uploadBody("/", "a.jpg", "JPEG");
    const auto answer = testing::send(
        port, {"POST", "/upload", {{"Content-Type", body.contentType()}, {"X-Access-Code", "13572468"}},
               body.body});
    EXPECT_EQ(answer.status, 200);
    // The path is printed relative to the transfer folder.
    EXPECT_EQ(serve.valueOf("Uploaded "), "a.jpg");
    // Passing the code in the query yields a cookie; only its "name=value" part before the first
    // ';' is sent back.
    const auto page = testing::send(port, {"GET", "/?code=13572468", {}, ""});
    const std::string cookie = page.header("Set-Cookie");
    const auto shown = testing::send(port, {"GET", "/", {{"Cookie", cookie.substr(0, cookie.find(';'))}}, ""});
    EXPECT_NE(shown.body.find("<title>Ferrypic Folder</title>"), std::string::npos);
    EXPECT_NE(shown.body.find("Ferrypic - Photo Transfer App"), std::string::npos);
    EXPECT_NE(shown.body.find("window to transfer them to your iPhone.<br><br>"), std::string::npos);

    EXPECT_EQ(serve.signalAndWait(signal), 0);
    // send is expected to report status 0 once nothing answers on the port.
    EXPECT_EQ(testing::send(port, {"GET", "/", {}, ""}).status, 0);
    // The upload is expected under the home's Documents folder.
    std::ifstream file(home / "Documents" / "a.jpg");
    std::string content;
    std::getline(file, content);
    EXPECT_EQ(content, "JPEG");
  }
}

// A port given explicitly that is already taken makes the command exit with 1.
TEST(ServeCommandTest, AGivenPortThatCannotBeOpenedIsAnError) {
  testing::TempDir home;
  ServeProcess first({"--home", home.path().string(), "serve", "--loopback", "--port", "0", "--no-access-code"});
  const std::string port = first.valueOf("Port ");
  ASSERT_FALSE(port.empty());
  ServeProcess second({"--home", home.path().string(), "serve", "--loopback", "--port", port});
  EXPECT_EQ(second.wait(), 1);
  EXPECT_EQ(first.signalAndWait(SIGTERM), 0);
}

}  // namespace
}  // namespace ferrypic
