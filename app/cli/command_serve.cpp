// ferrypic-cli serve: the upload server for the transfer folder, until SIGINT or SIGTERM.

#include <csignal>
#include <iostream>
#include <optional>
#include <thread>

#include "app/cli/cli.h"
#include "library/directories.h"
#include "platform/dispatch/queue.h"
#include "wifi/server_texts.h"
#include "wifi/upload_server.h"

namespace ferrypic::cli {
namespace {

const char* const kUsage =
    "Usage: ferrypic-cli serve [--port N] [--access-code CODE | --no-access-code] [--loopback]\n"
    "\n"
    "Serves the transfer folder to web browsers: they list, download, upload, rename, delete\n"
    "and create folders in it. Prints the address (\"URL <url>\"), the port and the access code\n"
    "(\"Access code <code>\") that the page asks for, then serves until interrupted (SIGINT or\n"
    "SIGTERM). Each upload is printed as it completes.\n"
    "\n"
    "  --port N           listen on port N (0: any free port); without it, port 80, or the\n"
    "                     first free port from 8080 when 80 cannot be opened\n"
    "  --access-code CODE use CODE instead of a random code (at least 6 characters)\n"
    "  --no-access-code   let anyone on the network in without a code\n"
    "  --loopback         listen on 127.0.0.1 and ::1 only\n";

// Prints what the server reports, on the main queue.
class Printer final : public UploadServerObserver {
 public:
  // Holds a reference to the context, which must outlive the server's use of this observer; folder
  // is the base for the printed paths.
  Printer(Context& context, std::filesystem::path folder) : context_(context), folder_(std::move(folder)) {}
  void uploadServerDidReport(const UploadServerEvent& event) override {
    // lexically_relative works on the text alone: with folder /h/Documents, /h/Documents/a.jpg
    // prints as "a.jpg".
    const auto relative = [&](const std::filesystem::path& path) {
      return path.lexically_relative(folder_).string();
    };
    switch (event.kind) {
      case UploadServerEvent::Kind::upload:
        context_.out << "Uploaded " << relative(event.path) << std::endl;
        break;
      case UploadServerEvent::Kind::move:
        context_.out << "Moved " << relative(event.path) << " to " << relative(event.toPath) << std::endl;
        break;
      case UploadServerEvent::Kind::remove:
        context_.out << "Deleted " << relative(event.path) << std::endl;
        break;
      case UploadServerEvent::Kind::createDirectory:
        context_.out << "Created " << relative(event.path) << std::endl;
        break;
      // Prints the replacement code so the operator can read the new one.
      case UploadServerEvent::Kind::accessCodeChanged:
        context_.out << "Access code " << event.accessCode << "   (new: too many wrong codes)"
                     << std::endl;
        break;
    }
  }

 private:
  Context& context_;
  std::filesystem::path folder_;
};

// Parses options, creates and configures the server, blocks the stop signals, starts serving,
// prints the address lines, then runs the main queue until a signal arrives, and stops the server.
int runServe(Context& context, const std::vector<std::string>& args) {
  std::optional<std::uint16_t> port;
  std::optional<std::string> code;
  bool noCode = false;
  bool loopback = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A trailing "--port" with no value fails this test and ends in the unknown-argument error.
    if (arg == "--port" && i + 1 < args.size()) {
      const std::string& value = args[++i];
      char* end = nullptr;
      const long number = std::strtol(value.c_str(), &end, 10);
      // Rejects an empty value, trailing text such as "80x", and anything outside 0 to 65535, such
      // as "-1" or "65536"; strtol still accepts leading spaces and a plus sign.
      if (value.empty() || *end != '\0' || number < 0 || number > 65535) {
        return context.usageError("The port must be a number from 0 to 65535.", kUsage);
      }
      // Without --port, port stays empty and is passed on empty in options.port.
      port = static_cast<std::uint16_t>(number);
    } else if (arg == "--access-code" && i + 1 < args.size()) {
      code = args[++i];
      if (code->size() < 6) {
        return context.usageError("The access code must have at least 6 characters.", kUsage);
      }
    } else if (arg == "--no-access-code") {
      noCode = true;
    } else if (arg == "--loopback") {
      loopback = true;
    } else {
      return context.usageError("Unknown argument \"" + arg + "\".", kUsage);
    }
  }
  // Checked after the loop, so the two options conflict in either order.
  if (code && noCode) {
    return context.usageError("--access-code and --no-access-code exclude each other.", kUsage);
  }

  const auto folder = Directories().transferFolderURL();
  auto server = UploadServer::create(folder);
  if (!server) {
    return context.fail("The upload page folder was not found at " +
                        UploadServer::defaultPageFolder().string() + ".");
  }
  server->setAccessCodeRequired(!noCode);
  // An empty optional is passed when no --access-code was given.
  server->setFixedAccessCode(code);
  server->setHeader(kWifiServerHeader);
  server->setPrologue(kWifiServerPrologue);
  server->setTitle(kWifiServerTitle);
  auto printer = std::make_shared<Printer>(context, folder);
  server->setObserver(printer);

  // Block the stop signals before the server's threads exist, so that they inherit the mask and
  // the signals reach the waiting thread only.
  sigset_t stopSignals, previous;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);

  http::ServerOptions options;
  options.port = port;
  options.loopbackOnly = loopback;
  const Status started = server->startWithOptions(options);
  if (!started) {
    // The mask is restored before returning, since no waiter thread will consume the signals.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return context.fail(started.error().localizedDescription);
  }

  const auto url = server->serverURL();
  context.out << "Transfer folder " << folder.string() << "\n";
  context.out << "URL " << (url ? *url : std::string("(no network address)")) << "\n";
  context.out << "Port " << server->port() << "\n";
  // std::endl flushes, so a process reading the pipe sees all four lines before any request is
  // served.
  context.out << "Access code " << (noCode ? std::string("(none)") : server->accessCode()) << std::endl;

  std::atomic<bool> stopping{false};
  // sigwait takes one of the blocked signals; the flag is raised by main-queue work so it changes
  // on the thread that checks it.
  std::thread waiter([&stopSignals, &stopping] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    mainQueue()->async([&stopping] { stopping = true; });
  });
  // Each runUntil call waits at most 24 hours; the loop repeats until the predicate holds.
  while (!mainQueue()->runUntil([&] { return stopping.load(); }, std::chrono::hours(24))) {
  }
  // The waiter has already returned from sigwait, so the join does not block for long.
  waiter.join();
  server->stop();
  // Runs main-queue work still pending after stop, such as reports the server posted before it
  // stopped.
  mainQueue()->runUntilIdle();
  // Restored only after the server has stopped.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  context.out << "Stopped" << std::endl;
  return kExitSuccess;
}

const bool kRegistered = registerCommand(
    {"serve", "serve the transfer folder to web browsers (upload page)", kUsage, runServe});

}  // namespace
}  // namespace ferrypic::cli
