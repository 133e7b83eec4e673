#pragma once

// The upload server: serves the page folder, and lists, downloads, uploads, moves, deletes and
// creates items inside one upload folder, over the HTTP engine of platform/http.
//
// Threads: create, the setters, start, stop and serverURL are called from the main thread.
// Requests run on the engine's worker threads and read the settings afresh for each request.
// Observer reports are posted to the main queue.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/core/result.h"
#include "platform/http/dns_sd.h"
#include "platform/http/http_server.h"

namespace ferrypic {

struct UploadServerEvent {
  enum class Kind { upload, move, remove, createDirectory, accessCodeChanged };
  Kind kind;
  std::filesystem::path path;    // the item (upload, remove, create), or the source of a move
  std::filesystem::path toPath;  // the destination of a move
  std::string accessCode;        // the new code (accessCodeChanged)
};

class UploadServerObserver {
 public:
  virtual ~UploadServerObserver() = default;
  // On the main queue, once the operation is complete.
  virtual void uploadServerDidReport(const UploadServerEvent& event) = 0;
};

class UploadServer {
 public:
  // The page folder the program ships (resources/web), unless FERRYPIC_WEB_DIR names another.
  static std::filesystem::path defaultPageFolder();

  // Nothing when the page folder lacks index.html. `temporaryFolder` must be on the upload
  // folder's file system (a finished upload is moved in with one rename); the home's tmp/ when
  // not given.
  static std::unique_ptr<UploadServer> create(
      const std::filesystem::path& uploadFolder,
      const std::filesystem::path& pageFolder = defaultPageFolder(),
      std::optional<std::filesystem::path> temporaryFolder = std::nullopt);
  ~UploadServer();

  // Page texts: plain text (title, header) is HTML-escaped, the others are HTML. Unset texts take
  // the defaults: the display name, the title, and the page folder's texts.json.
  void setTitle(std::optional<std::string> title);
  void setHeader(std::optional<std::string> header);
  void setPrologue(std::optional<std::string> prologue);
  void setEpilogue(std::optional<std::string> epilogue);
  void setFooter(std::optional<std::string> footer);
  void setAllowedFileExtensions(std::optional<std::set<std::string>> extensions);
  void setAllowHiddenItems(bool allow);
  void setServerName(std::string name);
  // Requiring an access code is on by default. With a fixed code, each start uses it instead of
  // making a random one.
  void setAccessCodeRequired(bool required);
  void setFixedAccessCode(std::optional<std::string> code);
  // The code in force (empty when none is required).
  std::string accessCode() const;

  void setObserver(std::weak_ptr<UploadServerObserver> observer);

  // Whether start announces the server as a DNS-SD "_http._tcp" service (through Avahi, when a
  // daemon runs). By default it does, except for a server bound to loopback only.
  void setAnnouncesService(bool announces);

  // Port 80 falling back to 8080 and up, on every interface.
  bool start();
  Status startWithOptions(const http::ServerOptions& options);
  void stop();
  bool isRunning() const;
  std::uint16_t port() const;
  // "http://host[:port]" with the IPv4 address of the first up, non-loopback interface (wireless
  // ones first); "localhost" when bound to loopback only; nothing while not listening or without
  // such an address.
  std::optional<std::string> serverURL() const;

  struct State;

 private:
  UploadServer() = default;
  std::shared_ptr<State> state_;
  std::unique_ptr<http::HttpServer> server_;
  bool loopbackOnly_ = false;
  std::optional<bool> announcesService_;
  std::unique_ptr<http::ServiceAnnouncement> announcement_;
};

}  // namespace ferrypic
