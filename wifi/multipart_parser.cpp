/*
 * Parses a multipart/form-data body incrementally: feed appends bytes to pending_ and a state
 * machine moves through preamble, afterBoundary, headers and body until done or failed, erasing
 * whatever it has decided on. Part content goes to onPartData as soon as it can no longer belong
 * to a delimiter. Part headers go to parseHead only once complete, where Content-Disposition and
 * Content-Type are read with forEachParameter before onPartBegin is called. boundaryOf is a
 * separate static step that takes the boundary out of the request's Content-Type before a parser
 * is built.
 */
#include "wifi/multipart_parser.h"

#include <cstring>

#include "wifi/form_decoder.h"

namespace ferrypic {

namespace {

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// Only spaces and tabs are trimmed.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The parameters of a header value such as `form-data; name="a"; filename="b"`, calling
// `visit(key, value)` for each with the key lower-cased and quoted strings unquoted.
template <typename Visit>
void forEachParameter(std::string_view value, Visit visit) {
  // Parameters begin after the first ';', so the leading token such as "form-data" is never
  // visited.
  std::size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    const std::size_t equals = value.find('=', i);
    // Stops at the first parameter without '='; later parameters are not visited.
    if (equals == std::string_view::npos) return;
    const std::string key = lower(trim(value.substr(i, equals - i)));
    std::size_t j = equals + 1;
    std::string parsed;
    // A quoted value runs to the next unescaped quote, a backslash takes the following byte
    // literally, and an unterminated quote runs to the end, e.g. filename="a \"b\".jpg" yields a
    // "b".jpg.
    if (j < value.size() && value[j] == '"') {
      ++j;
      while (j < value.size() && value[j] != '"') {
        // Browsers escape '"' as %22 in names; a backslash escape is honoured for other clients.
        if (value[j] == '\\' && j + 1 < value.size()) ++j;
        parsed += value[j++];
      }
      if (j < value.size()) ++j;
      // Anything between the closing quote and the next ';' is ignored.
      i = value.find(';', j);
    } else {
      const std::size_t end = value.find(';', j);
      // An unquoted value runs up to the next ';' and is trimmed.
      parsed = std::string(trim(value.substr(j, end == std::string_view::npos ? value.npos : end - j)));
      i = end;
    }
    visit(key, parsed);
  }
}

}  // namespace

// The delimiter starts with CRLF, so a boundary is recognised only at the start of a line and the
// CRLF before it is never passed on as part data.
MultipartParser::MultipartParser(std::string boundary, Callbacks callbacks)
    : delimiter_("\r\n--" + std::move(boundary)), callbacks_(std::move(callbacks)) {
  // The first boundary may open the body without the line break before it.
  pending_ = "\r\n";
}

// The media type is compared case-insensitively and the first boundary parameter wins; an empty
// boundary or one longer than 70 characters is refused, e.g. 71 'a's gives nothing.
std::optional<std::string> MultipartParser::boundaryOf(std::string_view contentType) {
  const auto semicolon = contentType.find(';');
  if (lower(trim(contentType.substr(0, semicolon))) != "multipart/form-data") return std::nullopt;
  std::optional<std::string> boundary;
  forEachParameter(contentType, [&](const std::string& key, const std::string& value) {
    if (key == "boundary" && !boundary) boundary = value;
  });
  if (!boundary || boundary->empty() || boundary->size() > 70) return std::nullopt;
  return boundary;
}

// Every header line needs a colon or the whole part is refused; headers other than the two read
// here are ignored, and a repeated one overwrites the earlier value.
bool MultipartParser::parseHead(std::string_view head) {
  MultipartPartHead part;
  bool sawDisposition = false;
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    const auto line = head.substr(start, end - start);
    start = end + 2;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string name = lower(trim(line.substr(0, colon)));
    const auto value = trim(line.substr(colon + 1));
    if (name == "content-disposition") {
      sawDisposition = true;
      std::optional<std::string> extended;
      forEachParameter(value, [&](const std::string& key, const std::string& parsed) {
        if (key == "name") part.name = parsed;
        if (key == "filename") part.filename = parsed;
        if (key == "filename*") {
          // RFC 5987: charset'language'percent-encoded; only UTF-8 is taken.
          const auto first = parsed.find('\'');
          const auto second = first == std::string::npos ? first : parsed.find('\'', first + 1);
          // filename* needs two apostrophes and a UTF-8 charset; the text after the second
          // apostrophe is percent-decoded, and any other charset leaves the plain filename.
          if (second != std::string::npos && lower(parsed.substr(0, first)) == "utf-8") {
            extended = percentDecode(std::string_view(parsed).substr(second + 1), false);
          }
        }
      });
      // filename* wins over filename whichever comes first in the header.
      if (extended) part.filename = extended;
    } else if (name == "content-type") {
      part.contentType = std::string(value);
    }
  }
  if (!sawDisposition) return false;
  // onPartBegin is called only after the whole head has been accepted.
  if (callbacks_.onPartBegin) callbacks_.onPartBegin(part);
  return true;
}

bool MultipartParser::feed(std::string_view bytes) {
  // Failure is sticky: a failed parser refuses every later feed, and a finished one ignores any
  // further bytes.
  if (state_ == State::failed) return false;
  if (state_ == State::done) return true;  // the epilogue is ignored
  pending_.append(bytes.data(), bytes.size());
  std::size_t position = 0;
  // position marks how much of pending_ is decided; pending_ is not changed inside the loop, so
  // each view taken stays valid.
  auto consumed = [&] { return std::string_view(pending_).substr(position); };

  while (true) {
    const std::string_view rest = consumed();
    if (state_ == State::preamble || state_ == State::body) {
      // memmem searches by length rather than up to a NUL, as file content may contain zero bytes.
      const void* hit = ::memmem(rest.data(), rest.size(), delimiter_.data(), delimiter_.size());
      const std::size_t found = hit == nullptr
                                    ? std::string_view::npos
                                    : static_cast<std::size_t>(static_cast<const char*>(hit) -
                                                               rest.data());
      if (found == std::string_view::npos) {
        // Keep what could be the start of a delimiter; the rest is decided.
        const std::size_t keep = std::min(rest.size(), delimiter_.size() - 1);
        const std::size_t emit = rest.size() - keep;
        if (state_ == State::body && emit > 0 && callbacks_.onPartData) {
          callbacks_.onPartData(rest.substr(0, emit));
        }
        position += emit;
        break;
      }
      if (state_ == State::body) {
        // Data up to the delimiter excludes its CRLF, which belongs to the delimiter.
        if (found > 0 && callbacks_.onPartData) callbacks_.onPartData(rest.substr(0, found));
        if (callbacks_.onPartEnd) callbacks_.onPartEnd();
      }
      position += found + delimiter_.size();
      state_ = State::afterBoundary;
      continue;
    }
    if (state_ == State::afterBoundary) {
      // Two bytes are needed to tell the closing "--" from padding or a line break.
      if (rest.size() < 2) break;
      if (rest.substr(0, 2) == "--") {
        state_ = State::done;
        // Marks everything left, the epilogue included, as consumed.
        position = pending_.size();
        break;
      }
      // Transport padding (spaces, tabs) may follow the boundary before its line break. Its
      // limit holds however the body arrives, so that the pieces never change the outcome.
      std::size_t i = 0;
      while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
      if (i > kMaxTransportPadding) return fail(), false;
      // The padding is within the limit, but the line break after it has not arrived yet.
      if (rest.size() - i < 2) break;
      if (rest.substr(i, 2) != "\r\n") return fail(), false;
      position += i + 2;
      state_ = State::headers;
      continue;
    }
    if (state_ == State::headers) {
      // A blank line right after the boundary means a part with no headers.
      if (rest.substr(0, 2) == "\r\n") {
        return fail(), false;  // a part without a Content-Disposition header
      }
      const std::size_t end = rest.find("\r\n\r\n");
      if (end == std::string_view::npos) {
        // An incomplete header block over the limit fails at once, so memory stays bounded even
        // when the blank line never arrives.
        if (rest.size() > kMaxPartHeaderBytes) return fail(), false;
        break;
      }
      if (end > kMaxPartHeaderBytes || !parseHead(rest.substr(0, end))) return fail(), false;
      position += end + 4;
      state_ = State::body;
      continue;
    }
    break;  // done or failed
  }
  // What remains is at most delimiter length minus one bytes in body or preamble, or an unfinished
  // header block or boundary line.
  pending_.erase(0, position);
  return state_ != State::failed;
}

}  // namespace ferrypic
