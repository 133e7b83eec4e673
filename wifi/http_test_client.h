#pragma once

// A blocking HTTP/1.1 client over a raw loopback socket, for tests: sends exactly the bytes it is
// given and reads the answer until the server closes.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ferrypic::testing {

struct HttpAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string raw;
  std::string header(std::string_view name) const;  // case-insensitive; empty when absent
  bool hasHeader(std::string_view name) const;
};

// Sends `request` to 127.0.0.1:`port` and reads the whole answer. status is 0 when the
// connection failed or nothing came back.
HttpAnswer sendRaw(std::uint16_t port, std::string_view request);

struct HttpCall {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
HttpAnswer send(std::uint16_t port, const HttpCall& call);

// A multipart/form-data body with a text field "path" and a file field "files[]".
struct Multipart {
  std::string boundary = "----ferrypicTestBoundary7MA4YWxkTrZu0gW";
  std::string body;
  std::string contentType() const { return "multipart/form-data; boundary=" + boundary; }
};
Multipart uploadBody(std::string_view folder, std::string_view fileName, std::string_view content);

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);

// Sends `request` and closes the connection without reading: a client cut off midway.
void sendAndHangUp(std::uint16_t port, std::string_view request);

// A connected socket to 127.0.0.1:`port`; -1 on failure. The caller closes it.
int connectLoopback(std::uint16_t port);

}  // namespace ferrypic::testing
