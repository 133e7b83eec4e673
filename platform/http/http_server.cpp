// The Beast side of the engine. This is the only file that includes Beast.

#include "platform/http/http_server.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "platform/core/console.h"

namespace ferrypic::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The bytes of the body buffer each read fills. Large enough that a fast upload costs few
// system calls, small enough that many connections stay far under the memory goal.
constexpr std::size_t kBodyChunk = 1024 * 1024;

}  // namespace

// A header sent with an empty value also yields an empty string here, so callers that must tell
// "absent" from "empty" ask hasHeader() as well.
std::string Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return {};
}

bool Request::hasHeader(std::string_view name) const {
  for (const auto& entry : headers) {
    if (equalsIgnoringCase(entry.first, name)) return true;
  }
  return false;
}

// gmtime_r breaks the time down in UTC, and tm_wday and tm_mon index kDays and kMonths from 0. For
// example, 784111777 gives "Sun, 06 Nov 1994 08:49:37 GMT". That is 29 characters, well inside the
// 40-byte buffer.
std::string httpDate(std::time_t time) {
  struct tm parts {};
  gmtime_r(&time, &parts);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday],
                parts.tm_mday, kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour,
                parts.tm_min, parts.tm_sec);
  return text;
}

// Only the fixed-width form is accepted: 29 characters, ", " at offsets 3–4 and " GMT" from offset
// 25. The weekday name is not checked.
std::optional<std::time_t> parseHttpDate(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT")
    return std::nullopt;
  // sscanf needs a NUL-terminated string, which a string_view does not promise. Scanning starts at
  // offset 5, past "Sun, ".
  const std::string copy(text);
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  // "%3s" stores at most three characters plus the terminator, which exactly fills these four
  // bytes.
  char month[4] = {};
  if (std::sscanf(copy.c_str() + 5, "%2d %3s %4d %2d:%2d:%2d", &day, month, &year, &hour, &minute,
                  &second) != 6)
    return std::nullopt;
  int monthIndex = -1;
  for (int i = 0; i < 12; ++i) {
    if (std::strcmp(month, kMonths[i]) == 0) monthIndex = i;
  }
  if (monthIndex < 0) return std::nullopt;
  // timegm reads the fields as UTC, so this is the inverse of httpDate.
  struct tm parts {};
  parts.tm_mday = day;
  parts.tm_mon = monthIndex;
  parts.tm_year = year - 1900;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  return timegm(&parts);
}

namespace {

// One Shared is made by each start() and is held by every listener and session of that run.
// `connections` is raised in Listener::onAccept and lowered in ~Session, so it counts live
// sessions.
struct Shared {
  Router router;
  ServerOptions options;
  std::atomic<std::size_t> connections{0};
};

// One connection: reads one request, answers it, closes. Kept alive by its pending operations.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Shared> shared)
      : stream_(std::move(socket)), shared_(std::move(shared)) {}
  ~Session() { --shared_->connections; }

  // Dispatching onto the socket's executor (the strand made at accept) makes every later handler
  // of this session run on that strand. The shared_ptr bound into the handler keeps the session
  // alive.
  void run() {
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(&Session::readHead, shared_from_this()));
  }

 private:
  void readHead() {
    // A fresh parser is made for each request. The body limit is lifted because the body is never
    // gathered here; it is passed on in pieces.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(shared_->options.headerLimit));
    parser_->body_limit(boost::none);
    stream_.expires_after(shared_->options.readTimeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             beast::bind_front_handler(&Session::onHead, shared_from_this()));
  }

  void onHead(beast::error_code ec, std::size_t) {
    // An oversized head gets 431. A peer that went quiet, hung up or was aborted gets no answer at
    // all. Any other parse failure gets 400.
    if (ec == bhttp::error::header_limit) return sendHeadersOnly(431);
    if (ec == beast::error::timeout || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
      return close();
    if (ec) return sendHeadersOnly(400);

    const auto& head = parser_->get();
    request_.method = std::string(head.method_string());
    request_.target = std::string(head.target());
    // For example, "/list?path=%2F" splits into path "/list" and query "path=%2F". With no '?',
    // substr(0, npos) keeps the whole target and the query stays empty.
    const auto question = request_.target.find('?');
    request_.path = request_.target.substr(0, question);
    request_.query = question == std::string::npos ? "" : request_.target.substr(question + 1);
    for (const auto& field : head) {
      request_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    // remote_endpoint can fail when the peer has already gone; remoteAddress then stays empty.
    beast::error_code endpointError;
    const auto remote = stream_.socket().remote_endpoint(endpointError);
    if (!endpointError) request_.remoteAddress = remote.address().to_string();
    isHead_ = head.method() == bhttp::verb::head;

    // Any Expect value other than 100-continue is refused with 417 before the router sees the
    // request.
    const bool expects = request_.hasHeader("Expect");
    if (expects && !equalsIgnoringCase(request_.header("Expect"), "100-continue")) {
      return sendHeadersOnly(417);
    }
    handler_ = shared_->router(request_);
    if (!handler_) return sendHeadersOnly(501);
    // "100 Continue" is written only when a body is still to come. A request whose head completes
    // the parse goes straight on to readBody(), which finishes at once.
    if (expects && !parser_->is_done()) {
      auto interim = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_,
                                                                          11);
      // The lambda captures `interim`, which keeps the message alive until the write ends. The 11
      // here stands for HTTP/1.1.
      auto self = shared_from_this();
      bhttp::async_write(stream_, *interim,
                         [self, interim](beast::error_code writeError, std::size_t) {
                           if (writeError) return self->close();
                           self->readBody();
                         });
      return;
    }
    readBody();
  }

  void readBody() {
    // The parse is already complete when there is no body or a declared length of 0.
    if (parser_->is_done()) return finishRequest();
    // A body of declared length (what browsers send) is read straight from the socket in large
    // pieces; Beast's parser reads at most 64 KB per call, which costs a loaded machine a third
    // of its upload speed. Chunked bodies go through the parser.
    const auto& head = parser_->get();
    if (!head.chunked() && parser_->content_length()) {
      remaining_ = *parser_->content_length();
      if (!chunk_) chunk_ = std::make_unique<char[]>(kBodyChunk);
      // What came in with the head first.
      const auto buffered = buffer_.size();
      // Bytes read with the head beyond the declared length mean that length is short, so the
      // answer is 400. Here remaining_ is lowered before onBody() so that it matches what the
      // handler has seen.
      if (buffered > remaining_) return sendBadLength();
      if (buffered > 0) {
        const auto data = buffer_.data();
        const std::string_view piece(static_cast<const char*>(data.data()), data.size());
        remaining_ -= buffered;
        const bool more = handler_->onBody(piece);
        buffer_.consume(buffered);
        // A handler that declines goes to finishRequest(). The parser is not done at that point,
        // so the extra-data check there does not trigger and finish() is called.
        if (!more) return finishRequest();
      }
      return readDirect();
    }
    // For chunked bodies the buffer_body is pointed at chunk_. Its size counts the free space, and
    // the parser lowers it as it copies body bytes in.
    if (!chunk_) chunk_ = std::make_unique<char[]>(kBodyChunk);
    auto& body = parser_->get().body();
    body.data = chunk_.get();
    body.size = kBodyChunk;
    stream_.expires_after(shared_->options.readTimeout);
    bhttp::async_read(stream_, buffer_, *parser_,
                      beast::bind_front_handler(&Session::onBody, shared_from_this()));
  }

  void readDirect() {
    // remaining_ reaches 0 only after the declared length has been read exactly.
    if (remaining_ == 0) {
      // Data beyond the declared length that has already arrived: the length is short.
      beast::error_code ec;
      if (stream_.socket().available(ec) > 0 && !ec) return sendBadLength();
      return finishDirect();
    }
    stream_.expires_after(shared_->options.readTimeout);
    // The read never asks for more than what is left. For example, with 2.5 MB remaining it asks
    // for 1 MB, then 1 MB, then 0.5 MB, or less when a read returns early. So size ≤ remaining_ in
    // onDirect and the subtraction cannot wrap.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kBodyChunk, remaining_));
    stream_.async_read_some(asio::buffer(chunk_.get(), want),
                            beast::bind_front_handler(&Session::onDirect, shared_from_this()));
  }

  void onDirect(beast::error_code ec, std::size_t size) {
    if (ec) return close();  // lost or timed out: the handler is dropped unanswered
    remaining_ -= size;
    if (!handler_->onBody(std::string_view(chunk_.get(), size))) return finishDirect();
    readDirect();
  }

  // The handler is destroyed before the answer is written, so anything it holds is released before
  // the network write begins.
  void finishDirect() {
    Response response = handler_->finish();
    handler_.reset();
    send(std::move(response));
  }

  // The handler is dropped without finish(), so no part of the request is acted on.
  void sendBadLength() {
    handler_.reset();
    sendHeadersOnly(400);
  }

  void onBody(beast::error_code ec, std::size_t) {
    // need_buffer only means chunk_ is full: its bytes are handed on and the buffer is reset by
    // the next readBody() call.
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) return close();  // lost, timed out or malformed: the handler is dropped unanswered
    // The parser lowers body().size from kBodyChunk as it fills chunk_, so the difference is the
    // number of bytes written. For example, 1048576 - 1047552 = 1024 bytes.
    const std::size_t filled = kBodyChunk - parser_->get().body().size;
    if (filled > 0 && !handler_->onBody(std::string_view(chunk_.get(), filled))) {
      return finishRequest();
    }
    readBody();
  }

  void finishRequest() {
    // Data beyond the declared body: the declared length is short. Nothing of the request is
    // acted on.
    if (parser_->is_done() && buffer_.size() > 0) {
      handler_.reset();
      return sendHeadersOnly(400);
    }
    Response response = handler_->finish();
    handler_.reset();
    send(std::move(response));
  }

  // The result goes through send(), so conditional handling and the common headers still apply. A
  // headersOnly answer never opens a file there, so the 500 path cannot loop.
  void sendHeadersOnly(int status) {
    Response response;
    response.status = status;
    response.headersOnly = true;
    send(std::move(response));
  }

  template <typename Message>
  void commonHeaders(Message& message, const Response& response) {
    // Each answer closes the connection, which is why a session handles exactly one request.
    message.set(bhttp::field::connection, "Close");
    message.set(bhttp::field::server, shared_->options.serverName);
    message.set(bhttp::field::date, httpDate(std::time(nullptr)));
    // Cache-Control is set only for 2xx answers.
    if (response.status >= 200 && response.status < 300) {
      message.set(bhttp::field::cache_control,
                  response.cacheAge ? "max-age=" + std::to_string(*response.cacheAge) + ", public"
                                    : std::string("no-cache"));
    }
    if (response.lastModified) {
      message.set(bhttp::field::last_modified, httpDate(response.lastModified->tv_sec));
    }
    if (!response.etag.empty()) message.set(bhttp::field::etag, response.etag);
    if (!response.headersOnly && !response.contentType.empty()) {
      message.set(bhttp::field::content_type, response.contentType);
    }
    // insert() adds a field beside any field of the same name set above; it does not replace it.
    for (const auto& [name, value] : response.headers) message.insert(name, value);
  }

  // Whether the request's conditions say the client's copy is current.
  bool notModified(const Response& response) const {
    // Only 2xx answers can turn into 304 or 412.
    if (response.status < 200 || response.status >= 300) return false;
    const std::string noneMatch = request_.header("If-None-Match");
    // If-None-Match is compared as one whole string against the ETag, or matches "*".
    if (!noneMatch.empty() && (noneMatch == "*" || (!response.etag.empty() &&
                                                    noneMatch == response.etag))) {
      return true;
    }
    if (response.lastModified && request_.hasHeader("If-Modified-Since")) {
      const auto since = parseHttpDate(request_.header("If-Modified-Since"));
      // Only whole seconds are compared, because tv_nsec is ignored. A file modified at 100.7 s
      // and a client date of 100 s therefore count as current.
      if (since && *since >= response.lastModified->tv_sec) return true;
    }
    return false;
  }

  void send(Response response) {
    if (response.lastModified || !response.etag.empty()) {
      if (notModified(response)) {
        // GET and HEAD get 304 Not Modified; any other method gets 412 Precondition Failed. Either
        // way the body and the file are dropped.
        const bool safe = request_.method == "GET" || isHead_;
        response.status = safe ? 304 : 412;
        response.headersOnly = true;
        response.file.reset();
        response.body.clear();
      }
    }
    const auto status = static_cast<bhttp::status>(response.status);

    if (response.file && !response.headersOnly) {
      bhttp::file_body::value_type file;
      beast::error_code ec;
      // A file that cannot be opened is logged and answered with 500 and no body.
      file.open(response.file->c_str(), beast::file_mode::scan, ec);
      if (ec) {
        consoleLog("Failed opening \"" + response.file->string() + "\": " + ec.message());
        return sendHeadersOnly(500);
      }
      const auto size = file.size();
      // HEAD reports the file's size as Content-Length and sends no body. The opened file is
      // closed when `file` leaves scope.
      if (isHead_) {
        auto message = std::make_shared<bhttp::response<bhttp::empty_body>>(status, 11);
        commonHeaders(*message, response);
        message->content_length(size);
        return write(message);
      }
      auto message = std::make_shared<bhttp::response<bhttp::file_body>>(status, 11);
      commonHeaders(*message, response);
      message->body() = std::move(file);
      message->prepare_payload();
      return write(message);
    }
    if (response.headersOnly || isHead_) {
      auto message = std::make_shared<bhttp::response<bhttp::empty_body>>(status, 11);
      commonHeaders(*message, response);
      // A HEAD answer states the length of the body it would have sent. A headersOnly answer
      // states 0, except a 304, which states no length at all.
      if (!response.headersOnly) {
        message->content_length(response.body.size());
      } else if (response.status != 304) {
        message->content_length(0);
      }
      return write(message);
    }
    auto message = std::make_shared<bhttp::response<bhttp::string_body>>(status, 11);
    commonHeaders(*message, response);
    message->body() = std::move(response.body);
    message->prepare_payload();
    write(message);
  }

  // A HEAD answer and a headers-only answer are written as their head alone, with the
  // Content-Length set above.
  template <typename Message>
  void write(std::shared_ptr<Message> message) {
    // The lambdas capture both the serializer and the message, which keeps them alive until the
    // write ends. Write errors are ignored because the connection is closed either way.
    auto serializer = std::make_shared<bhttp::serializer<false, typename Message::body_type>>(*message);
    // The read timeout also bounds the writing of the answer.
    stream_.expires_after(shared_->options.readTimeout);
    auto self = shared_from_this();
    if constexpr (std::is_same_v<typename Message::body_type, bhttp::empty_body>) {
      // For an empty body only the head is written, so a Content-Length taken from a file or
      // string body is not followed by any bytes.
      bhttp::async_write_header(stream_, *serializer,
                                [self, message, serializer](beast::error_code, std::size_t) {
                                  self->close();
                                });
    } else {
      bhttp::async_write(stream_, *serializer,
                         [self, message, serializer](beast::error_code, std::size_t) {
                           self->close();
                         });
    }
  }

  // Errors are ignored. Once the socket is closed no operation holds the session, and it is
  // destroyed, lowering the connection count.
  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  std::shared_ptr<Shared> shared_;
  // The constructor argument caps this buffer at 32 KB; it holds the head and whatever body bytes
  // arrive with it.
  beast::flat_buffer buffer_{32 * 1024};
  std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
  // chunk_ is allocated only once a body is read, at kBodyChunk bytes, and is reused for every
  // piece.
  std::unique_ptr<char[]> chunk_;
  // remaining_ is used only for bodies with a declared length and counts the bytes not yet read.
  std::uint64_t remaining_ = 0;
  // handler_ is null after finish() and after a refusal. It is also null before the router runs
  // and whenever the router returns nothing.
  std::unique_ptr<RequestHandler> handler_;
  Request request_;
  bool isHead_ = false;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& context, tcp::acceptor acceptor, std::shared_ptr<Shared> shared)
      : context_(context), acceptor_(std::move(acceptor)), shared_(std::move(shared)) {}

  void accept() {
    // Each accepted socket gets its own strand, so one session's handlers never overlap while
    // different sessions run on different threads.
    acceptor_.async_accept(asio::make_strand(context_),
                           beast::bind_front_handler(&Listener::onAccept, shared_from_this()));
  }

  void close() {
    beast::error_code ec;
    acceptor_.close(ec);
  }

 private:
  void onAccept(beast::error_code ec, tcp::socket socket) {
    // An aborted accept or a closed acceptor ends the loop. Any other accept error drops only that
    // attempt, and accepting goes on.
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!ec) {
      // Beyond the limit a connection is closed at once: better than letting a flood of idle
      // sockets hold every worker's memory.
      if (++shared_->connections > shared_->options.maxConnections) {
        --shared_->connections;
        beast::error_code closeError;
        socket.close(closeError);
      } else {
        std::make_shared<Session>(std::move(socket), shared_)->run();
      }
    }
    accept();
  }

  asio::io_context& context_;
  tcp::acceptor acceptor_;
  std::shared_ptr<Shared> shared_;
};

// Opens a listening socket on `address`:`port`. IPv6 sockets take IPv6 only, so that the IPv4
// socket can have the same port.
Result<tcp::acceptor> openAcceptor(asio::io_context& context, const asio::ip::address& address,
                                   std::uint16_t port, int backlog) {
  // Each step runs only if every earlier one succeeded. v6_only must be set before bind. The errno
  // value is kept in the Error so that start() can compare it.
  tcp::acceptor acceptor(context);
  const tcp::endpoint endpoint(address, port);
  beast::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec && address.is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(backlog, ec);
  if (ec) {
    return Error{"Could not listen on port " + std::to_string(port) + ": " + ec.message() + ".",
                 ec.value()};
  }
  return acceptor;
}

}  // namespace

struct HttpServer::Impl {
  Router router;
  std::unique_ptr<asio::io_context> context;
  std::vector<std::shared_ptr<Listener>> listeners;
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
};

HttpServer::HttpServer(Router router) : impl_(std::make_unique<Impl>()) {
  impl_->router = std::move(router);
}

HttpServer::~HttpServer() { stop(); }

Status HttpServer::start(const ServerOptions& options) {
  // A running server keeps its current options; the new ones are ignored.
  if (isRunning()) return Ok{};
  auto shared = std::make_shared<Shared>();
  // The router is copied into Shared, so the one held by Impl is still there for a later start().
  shared->router = impl_->router;
  shared->options = options;
  auto context = std::make_unique<asio::io_context>(options.threads);

  const auto v4 = options.loopbackOnly ? asio::ip::address(asio::ip::address_v4::loopback())
                                       : asio::ip::address(asio::ip::address_v4::any());
  const auto v6 = options.loopbackOnly ? asio::ip::address(asio::ip::address_v6::loopback())
                                       : asio::ip::address(asio::ip::address_v6::any());

  std::vector<std::uint16_t> candidates;
  if (options.port) {
    candidates.push_back(*options.port);
  } else {
    // With no port given, the candidates are 80 and then the 100 ports 8080 to 8179, tried in
    // order.
    candidates.push_back(80);
    for (std::uint16_t port = 8080; port < 8180; ++port) candidates.push_back(port);
  }

  Error lastError{"No port to listen on.", 0};
  for (const std::uint16_t candidate : candidates) {
    auto first = openAcceptor(*context, v4, candidate, options.backlog);
    if (!first) {
      lastError = first.error();
      continue;
    }
    // The port is read back from the socket, so a requested port of 0 resolves to the port the
    // system chose, and the IPv6 socket binds the same number.
    const std::uint16_t port = first->local_endpoint().port();
    auto second = openAcceptor(*context, v6, port, options.backlog);
    std::vector<tcp::acceptor> acceptors;
    acceptors.push_back(std::move(*first));
    if (second) {
      acceptors.push_back(std::move(*second));
    } else if (second.error().code != EAFNOSUPPORT && second.error().code != EADDRNOTAVAIL) {
      // The port is free for IPv4 only: take one that serves both.
      lastError = second.error();
      continue;
    }
    for (auto& acceptor : acceptors) {
      impl_->listeners.push_back(
          std::make_shared<Listener>(*context, std::move(acceptor), shared));
    }
    impl_->port = port;
    break;
  }
  // When no candidate works, the error from the last attempt is returned. The unused context is
  // destroyed with its acceptors.
  if (impl_->listeners.empty()) return lastError;

  for (auto& listener : impl_->listeners) listener->accept();
  // The accepts are queued before the worker threads start. Moving the context into Impl makes
  // isRunning() true.
  impl_->context = std::move(context);
  // At least one worker runs even when `threads` is 0 or negative.
  for (int i = 0; i < std::max(1, options.threads); ++i) {
    impl_->threads.emplace_back([context = impl_->context.get()] { context->run(); });
  }
  return Ok{};
}

void HttpServer::stop() {
  if (!impl_->context) return;
  // stop() makes run() return in every worker without running pending handlers. Those handlers are
  // released only when the context is destroyed below.
  impl_->context->stop();
  for (auto& thread : impl_->threads) thread.join();
  impl_->threads.clear();
  impl_->listeners.clear();
  // Destroying the context destroys the sessions it still holds, and with them their handlers.
  impl_->context.reset();
  impl_->port = 0;
}

bool HttpServer::isRunning() const { return impl_->context != nullptr; }

std::uint16_t HttpServer::port() const { return impl_->port; }

}  // namespace ferrypic::http
