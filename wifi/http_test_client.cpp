/*
 * Builds HTTP/1.1 requests as literal bytes, sends them to a loopback port over a fresh socket,
 * and reads until the peer closes before splitting the answer into status, headers and body. send
 * formats an HttpCall, adds a Host line and, when needed, a Content-Length, then hands the bytes
 * to sendRaw. sendRaw and sendAndHangUp both open their socket through connectLoopback and close
 * it themselves. uploadBody and formEncode only build request bodies for a caller to put into an
 * HttpCall. Header lookups in HttpAnswer and the Content-Length check in send share one ASCII
 * case-insensitive comparison.
 */
#include "wifi/http_test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

namespace ferrypic::testing {

namespace {

// Strings of different lengths are unequal at once; otherwise bytes are compared after tolower on
// unsigned char, so only ASCII case is ignored, e.g. "content-length" equals "Content-Length".
bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

// Scans in arrival order and returns the first match, so a repeated header yields its first value;
// an absent header and a present empty one both give an empty string, which hasHeader tells apart.
std::string HttpAnswer::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameText(key, name)) return value;
  }
  return {};
}

bool HttpAnswer::hasHeader(std::string_view name) const {
  for (const auto& entry : headers) {
    if (sameText(entry.first, name)) return true;
  }
  return false;
}

int connectLoopback(std::uint16_t port) {
  // SOCK_CLOEXEC keeps the descriptor out of any child process a test starts.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On a failed connect the socket is closed here, so the caller gets -1 and has nothing to close.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

HttpAnswer sendRaw(std::uint16_t port, std::string_view request) {
  HttpAnswer answer;
  const int fd = connectLoopback(port);
  if (fd < 0) return answer;
  std::size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL makes a write to a peer that has already closed return an error instead of
    // raising SIGPIPE in the test process.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer and close before reading everything
    sent += static_cast<std::size_t>(n);
  }
  char buffer[65536];
  // Reads until recv returns 0 (orderly close) or an error, so a server that keeps the connection
  // open makes this call block.
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.raw.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);

  // Skip interim answers (100 Continue).
  std::string_view rest = answer.raw;
  // Each interim "HTTP/1.1 100" head is skipped up to its blank line; if that blank line never
  // came, the answer keeps status 0 with only raw filled.
  while (rest.substr(0, 12) == "HTTP/1.1 100") {
    const auto end = rest.find("\r\n\r\n");
    if (end == std::string_view::npos) return answer;
    rest.remove_prefix(end + 4);
  }
  const auto headEnd = rest.find("\r\n\r\n");
  // The size check lets substr(9, 3) pick the status digits: in "HTTP/1.1 204 No Content" bytes 9
  // to 11 are "204".
  if (headEnd == std::string_view::npos || rest.size() < 12) return answer;
  answer.status = std::stoi(std::string(rest.substr(9, 3)));
  std::string_view head = rest.substr(0, headEnd);
  head.remove_prefix(std::min(head.size(), head.find("\r\n") + 2));
  while (!head.empty()) {
    auto end = head.find("\r\n");
    const auto line = head.substr(0, end);
    const auto colon = line.find(':');
    // Lines without a colon are skipped; only leading spaces of the value are removed, not tabs or
    // trailing spaces.
    if (colon != std::string_view::npos) {
      auto value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      answer.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 2);
  }
  // The body is every byte after the blank line; Content-Length and chunked encoding are not
  // interpreted.
  answer.body = std::string(rest.substr(headEnd + 4));
  return answer;
}

// Writes as sendRaw does but closes without reading anything; a failed connect returns silently.
void sendAndHangUp(std::uint16_t port, std::string_view request) {
  const int fd = connectLoopback(port);
  if (fd < 0) return;
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

HttpAnswer send(std::uint16_t port, const HttpCall& call) {
  std::string request = call.method + " " + call.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  bool hasLength = false;
  for (const auto& [name, value] : call.headers) {
    request += name + ": " + value + "\r\n";
    if (sameText(name, "Content-Length")) hasLength = true;
  }
  // Content-Length is added only when the caller sent none and the body is non-empty or the method
  // is POST: an empty POST gets "Content-Length: 0", an empty GET gets none.
  if (!hasLength && (!call.body.empty() || call.method == "POST")) {
    request += "Content-Length: " + std::to_string(call.body.size()) + "\r\n";
  }
  request += "\r\n" + call.body;
  return sendRaw(port, request);
}

// The closing delimiter is the dash line plus "--"; the content is not checked for the boundary
// text.
Multipart uploadBody(std::string_view folder, std::string_view fileName, std::string_view content) {
  Multipart multipart;
  const std::string dash = "--" + multipart.boundary;
  multipart.body = dash + "\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\n" +
                   std::string(folder) + "\r\n" + dash +
                   "\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"" +
                   std::string(fileName) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                   std::string(content) + "\r\n" + dash + "--\r\n";
  return multipart;
}

// URL form encoding: unreserved bytes are kept, a space becomes '+', every other byte becomes %XX
// in upper-case hex, e.g. {"path", "/New Folder"} gives "path=%2FNew+Folder".
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string body;
  for (const auto& [key, value] : fields) {
    if (!body.empty()) body += '&';
    for (const std::string* part : {&key, &value}) {
      for (const char c : *part) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
          body += c;
        } else if (c == ' ') {
          body += '+';
        } else {
          body += '%';
          body += kHex[byte >> 4];
          body += kHex[byte & 0xf];
        }
      }
      // The part is matched by address, so '=' follows only the key and never the value.
      if (part == &key) body += '=';
    }
  }
  return body;
}

}  // namespace ferrypic::testing
