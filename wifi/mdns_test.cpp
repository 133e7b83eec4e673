// The DNS-SD announcement, seen by a browser of the service, with a private dbus and
// avahi-daemon restricted to the loopback interface (allow-interfaces=lo): nothing is sent on
// any other interface. Skipped where the daemons are not installed, where this is not root (the
// daemon's pid file) or where a system avahi-daemon already runs.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/dispatch/queue.h"
#include "platform/testing/process.h"
#include "platform/testing/temp_dir.h"
#include "wifi/upload_server.h"

namespace ferrypic {
namespace {

namespace fs = std::filesystem;

// A background process killed (and reaped) when the object dies.
class Daemon {
 public:
  // The child applies env, sends stdout and stderr to the log file, then runs argv[0] looked up on
  // PATH, exiting with 127 if exec fails; in the parent a failed fork leaves pid_ at -1, so the
  // destructor does nothing.
  Daemon(std::vector<std::string> argv, const std::vector<std::string>& env, const fs::path& log) {
    pid_ = ::fork();
    if (pid_ == 0) {
      for (const auto& entry : env) ::putenv(const_cast<char*>(entry.c_str()));
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
      std::vector<char*> args;
      // The pointers refer to the by-value argv copy, which stays alive until exec replaces the
      // child.
      for (auto& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  // waitpid blocks until the daemon has exited, so it neither outlives the test nor stays a
  // zombie.
  ~Daemon() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

// Talks to the private bus through DBUS_SYSTEM_BUS_ADDRESS; --terminate makes avahi-browse exit
// after its current listing, and --parsable gives the semicolon-separated lines the test searches.
std::string browse(const std::string& busAddress) {
  return testing::runProcess({"avahi-browse", "--resolve", "--parsable", "--terminate", "--no-db-lookup", "_http._tcp"},
                             {"DBUS_SYSTEM_BUS_ADDRESS=" + busAddress})
      .out;
}

// Declaration order matters: dbus is created before avahi and so destroyed after it, and home and
// dir outlive both daemons.
TEST(MdnsTest, AnnouncesOnLoopbackAndWithdrawsOnStop) {
  for (const char* program : {"dbus-daemon", "avahi-daemon", "avahi-browse"}) {
    if (!testing::haveProgram(program)) GTEST_SKIP() << program << " is not installed";
  }
  if (::geteuid() != 0) GTEST_SKIP() << "avahi-daemon needs root for its pid file";
  if (fs::exists("/run/avahi-daemon/pid")) GTEST_SKIP() << "a system avahi-daemon is running";

  testing::ScopedHome home;
  testing::TempDir dir;
  const std::string bus = "unix:path=" + (dir / "bus").string();
  std::ofstream(dir / "bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>system</type><listen>" << bus << "</listen><auth>EXTERNAL</auth>"
         "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
         "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
  std::ofstream(dir / "avahi.conf")
      << "[server]\nhost-name=ferrypic-mdns-test\nuse-ipv4=yes\nuse-ipv6=no\n"
         "allow-interfaces=lo\nenable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
         "[publish]\npublish-hinfo=no\npublish-workstation=no\n";

  Daemon dbus({"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork"}, {},
              dir / "dbus.log");
  // Polls for the bus socket file for up to 500 × 10 ms = 5 s.
  for (int i = 0; i < 500 && !fs::exists(dir / "bus"); ++i) ::usleep(10000);
  ASSERT_TRUE(fs::exists(dir / "bus"));
  Daemon avahi({"avahi-daemon", "-f", (dir / "avahi.conf").string(), "--no-drop-root", "--no-chroot",
                "--no-rlimits"},
               {"DBUS_SYSTEM_BUS_ADDRESS=" + bus}, dir / "avahi.log");
  // Re-reads the whole log on every call.
  auto logHas = [&](const std::string& text) {
    std::ifstream log(dir / "avahi.log");
    std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
  };
  // Waits up to 1000 × 10 ms = 10 s for the daemon to finish starting.
  for (int i = 0; i < 1000 && !logHas("Server startup complete"); ++i) ::usleep(10000);
  ASSERT_TRUE(logHas("Server startup complete"));
  ASSERT_FALSE(logHas("on interface eth")) << "the daemon must serve lo only";

  // The client library in this process finds the private daemon through this variable.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
  auto server = UploadServer::create(home.path() / "Documents");
  ASSERT_NE(server, nullptr);
  server->setServerName("FerrypicTest");
  server->setAnnouncesService(true);
  http::ServerOptions options;
  // Port 0 lets the system pick a free port, read back through port().
  options.port = 0;
  options.loopbackOnly = true;
  ASSERT_TRUE(server->startWithOptions(options).ok());
  const std::string port = std::to_string(server->port());

  // Registration takes the daemon a moment of probing: ask again until it is seen (bounded).
  const std::string expected = ";FerrypicTest;_http._tcp;local;ferrypic-mdns-test.local;";
  std::string seen;
  // Up to 50 × 100 ms = 5 s; seen keeps the last listing for the failure message.
  for (int i = 0; i < 50; ++i) {
    seen = browse(bus);
    if (seen.find(expected) != std::string::npos) break;
    ::usleep(100000);
  }
  EXPECT_NE(seen.find(expected), std::string::npos) << seen;
  // The record must be on the loopback interface over IPv4, with the loopback address and the
  // server's port.
  EXPECT_NE(seen.find("=;lo;IPv4;"), std::string::npos) << seen;
  EXPECT_NE(seen.find(";127.0.0.1;" + port + ";"), std::string::npos) << seen;

  server->stop();
  // After stop, polls the same way until the record is gone.
  for (int i = 0; i < 50; ++i) {
    seen = browse(bus);
    if (seen.find(expected) == std::string::npos) break;
    ::usleep(100000);
  }
  EXPECT_EQ(seen.find(expected), std::string::npos) << seen;
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  mainQueue()->discardAll();
}

}  // namespace
}  // namespace ferrypic
