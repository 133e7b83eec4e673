// libFuzzer target: the streaming multipart parser. The first bytes choose the boundary and the
// size of the pieces; the rest is the body. Whatever the pieces, the parser must report the same
// parts as when it is fed the body whole, and never more data than it was given.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "wifi/multipart_parser.h"

namespace {

struct Trace {
  std::vector<std::string> events;
  std::size_t dataBytes = 0;
  bool ok = true;
  bool finished = false;
};

Trace run(const std::string& boundary, const std::string& body, std::size_t piece) {
  Trace trace;
  std::string data;
  ferrypic::MultipartParser parser(
      boundary, {[&](const ferrypic::MultipartPartHead& head) {
                   trace.events.push_back("begin " + head.name + "|" + head.filename.value_or("-") +
                                          "|" + head.contentType);
                 },
                 [&](std::string_view bytes) {
                   data.append(bytes);
                   trace.dataBytes += bytes.size();
                 },
                 [&] {
                   trace.events.push_back("data " + data);
                   data.clear();
                   trace.events.push_back("end");
                 }});
  for (std::size_t i = 0; i < body.size() && trace.ok; i += piece) {
    trace.ok = parser.feed(std::string_view(body).substr(i, piece));
  }
  trace.finished = parser.finished();
  if (!trace.ok) trace.events.clear();  // how far a broken body got may depend on the pieces
  return trace;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t boundaryLength = 1 + bytes[0] % 16;
  const std::size_t piece = 1 + bytes[1] % 64;
  if (size < 2 + boundaryLength) return 0;
  const std::string boundary(reinterpret_cast<const char*>(bytes + 2), boundaryLength);
  const std::string body(reinterpret_cast<const char*>(bytes + 2 + boundaryLength),
                         size - 2 - boundaryLength);

  const Trace whole = run(boundary, body, body.size() + 1);
  const Trace pieces = run(boundary, body, piece);
  if (whole.ok != pieces.ok || whole.finished != pieces.finished || whole.events != pieces.events) {
    std::abort();
  }
  if (whole.dataBytes > body.size()) std::abort();
  return 0;
}
