#pragma once

// A streaming multipart/form-data parser. Bytes go in as they arrive, in pieces of any size;
// each part's headers come out whole and its content comes out in pieces, so a file part of any
// size passes through in bounded memory (the boundary length plus one piece's leftover, and at
// most kMaxPartHeaderBytes of part headers). Not thread-safe: one request's body, one thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ferrypic {

struct MultipartPartHead {
  std::string name;                     // the form field name
  std::optional<std::string> filename;  // present for file parts
  std::string contentType;
};

class MultipartParser {
 public:
  static constexpr std::size_t kMaxPartHeaderBytes = 16 * 1024;
  // Spaces and tabs allowed between a boundary and its line break.
  static constexpr std::size_t kMaxTransportPadding = 256;

  struct Callbacks {
    std::function<void(const MultipartPartHead&)> onPartBegin;
    std::function<void(std::string_view)> onPartData;
    std::function<void()> onPartEnd;
  };

  // `boundary` as given in the Content-Type header.
  MultipartParser(std::string boundary, Callbacks callbacks);

  // Feeds the next bytes. Returns false once the body is malformed; nothing more is reported then.
  bool feed(std::string_view bytes);
  // Whether the closing boundary has been seen.
  bool finished() const { return state_ == State::done; }
  bool failed() const { return state_ == State::failed; }

  // The boundary parameter of a "multipart/form-data; boundary=..." Content-Type; nothing when
  // the type is another or the boundary is missing or malformed.
  static std::optional<std::string> boundaryOf(std::string_view contentType);

 private:
  enum class State { preamble, afterBoundary, headers, body, done, failed };
  bool parseHead(std::string_view head);
  void fail() { state_ = State::failed; }

  std::string delimiter_;  // "\r\n--" + boundary
  Callbacks callbacks_;
  State state_ = State::preamble;
  std::string pending_;  // bytes not yet decided on
};

}  // namespace ferrypic
