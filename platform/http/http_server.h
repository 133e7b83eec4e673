#pragma once

// A small HTTP/1.1 server engine over Boost.Beast, kept behind a header without Boost so that
// only http_server.cpp pays Beast's compile time. One request per connection (every answer
// carries "Connection: Close"); request bodies are handed to the handler in chunks as they
// arrive and are never collected here.
//
// The engine owns the general behaviour every answer shares: the Connection, Server, Date and
// Cache-Control headers, conditional requests (304/412), Expect (100/417), HEAD without a body,
// 400 for a body shorter than the data sent, 501 when no handler takes the request, and timeouts
// and limits on connections and headers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/result.h"

namespace ferrypic::http {

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // as sent, e.g. "/list?path=%2F"
  std::string path;    // target up to "?", not decoded
  std::string query;   // target after "?", not decoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string remoteAddress;

  // The first header named `name` (compared without regard to case); empty when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string contentType;  // no Content-Type header when empty
  std::string body;
  // When set, the answer's body is this file, streamed from disk (body is ignored).
  std::optional<std::filesystem::path> file;
  std::vector<std::pair<std::string, std::string>> headers;
  // 2xx answers: "max-age=N, public" when set, "no-cache" otherwise.
  std::optional<int> cacheAge;
  // When set, "Last-Modified"/"ETag" are sent and conditional requests are honoured.
  std::optional<struct timespec> lastModified;
  std::string etag;
  // Answer with headers only (no Content-Type, no body).
  bool headersOnly = false;
};

// Receives one request's body and makes its answer. Created by the router for one request and
// used on that connection's strand only: calls never overlap. Destroyed without finish() when the
// connection is lost first, so a handler that holds resources (a temporary file) releases them in
// its destructor.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // A piece of the body. Returns false to stop reading: finish() is then called at once and the
  // rest of the body is never read.
  virtual bool onBody(std::string_view chunk) {
    (void)chunk;
    return true;
  }
  // The body has ended (or onBody() declined more). The returned answer is sent.
  virtual Response finish() = 0;
};

// Picks the handler of a request from its head; nullptr answers 501. Called on the connection's
// strand, from several connections at once: must be thread-safe.
using Router = std::function<std::unique_ptr<RequestHandler>(const Request&)>;

struct ServerOptions {
  // No value: port 80, falling back to the first free port from 8080 where 80 cannot be opened.
  // A value (0 asks the system for a free one) is used as given, without fallback.
  std::optional<std::uint16_t> port;
  bool loopbackOnly = false;  // bind 127.0.0.1 and ::1 instead of every interface
  std::string serverName = "Ferrypic";
  int threads = 4;
  std::size_t maxConnections = 64;
  std::chrono::milliseconds readTimeout{30000};  // each read of the head or of a body piece
  std::size_t headerLimit = 16 * 1024;
  int backlog = 16;
};

// Thread-compatible: start() and stop() are called from one thread (the main thread).
class HttpServer {
 public:
  explicit HttpServer(Router router);
  ~HttpServer();  // stops
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens the IPv4 and IPv6 listening sockets and begins serving on worker threads. The IPv6
  // socket is left out when the system has no IPv6. Fails (and listens on nothing) when no port
  // could be opened.
  Status start(const ServerOptions& options);
  // Closes the sockets and drops every open connection (their handlers are destroyed). Returns
  // once no worker runs. Start may be called again afterwards.
  void stop();

  bool isRunning() const;
  // The listening port; 0 while not running.
  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::time_t time);
// Parses the IMF-fixdate form only.
std::optional<std::time_t> parseHttpDate(std::string_view text);

}  // namespace ferrypic::http
