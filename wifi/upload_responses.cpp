/*
 * Builds the bodies and header values the upload interface answers with: HTML error pages, an
 * empty JSON body, a download's Content-Disposition, a MIME type looked up by extension, and HTML
 * and percent escaping. The anonymous helpers turn a file name into the plain Latin-1 filename=
 * value. percentEscape supplies the exact UTF-8 filename*= value beside it.
 */
#include "wifi/upload_responses.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace ferrypic {

namespace {


// Strips C0 controls and DEL: a name must not be able to end a header line or add one.
std::string withoutControls(std::string_view text) {
  std::string result;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are kept, so UTF-8 sequences survive for latin1().
    if (byte >= 0x20 && byte != 0x7f) result += c;
  }
  return result;
}

// UTF-8 to ISO Latin-1; characters beyond U+00FF (and broken sequences) become "?".
std::string latin1(std::string_view utf8) {
  std::string result;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x80) {
      result += static_cast<char>(byte);
      ++i;
      continue;
    }
    // The lead byte fixes how many bytes to skip; a stray continuation byte counts as one.
    std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
    // Only lead bytes 0xC2 and 0xC3 encode U+0080 to U+00FF; e.g. C2 A9 gives (0x02 << 6) | 0x29 =
    // 0xA9.
    if ((byte == 0xc2 || byte == 0xc3) && i + 1 < utf8.size()) {
      result += static_cast<char>(((byte & 0x1f) << 6) | (utf8[i + 1] & 0x3f));
    } else {
      result += '?';
    }
    i += length;
  }
  return result;
}

}  // namespace

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Skipping past the inserted text keeps the replacement itself from being rescanned, so
    // replacing "a" with "aa" ends.
    at += to.size();
  }
  return text;
}

std::string formatMessage(std::string_view format, std::string_view value) {
  std::string result(format);
  const auto at = result.find("%@");
  // Only the first "%@" is replaced; later ones stay as written.
  if (at != std::string::npos) result.replace(at, 2, value);
  return result;
}

http::Response errorResponse(int status, std::string_view message,
                             const std::optional<Error>& underlying) {
  const std::string title = "HTTP Error " + std::to_string(status);
  std::string detail;
  if (underlying) {
    // The domain shown is always the fixed text "NSPOSIXErrorDomain", whatever the error's origin.
    detail = "[" + std::string("NSPOSIXErrorDomain") + "] " +
             replaceAll(underlying->localizedDescription, "\"", "&quot;") + " (" +
             std::to_string(underlying->code) + ")";
  }
  http::Response response;
  response.status = status;
  response.contentType = "text/html; charset=utf-8";
  response.body = "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
                  "</title></head><body><h1>" + title + ": " +
                  replaceAll(std::string(message), "\"", "&quot;") + "</h1><h3>" + detail +
                  "</h3></body></html>";
  return response;
}

http::Response emptyJsonResponse(std::string contentType) {
  http::Response response;
  response.contentType = std::move(contentType);
  response.body = "{}";
  return response;
}

std::string percentEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || std::string_view("-._~!$'()*,;").find(c) != std::string_view::npos) {
      result += c;
    } else {
      result += '%';
      // Upper-case hex of each byte: a space becomes "%20", and UTF-8 "é" (C3 A9) becomes
      // "%C3%A9".
      result += kHex[byte >> 4];
      result += kHex[byte & 0xf];
    }
  }
  return result;
}

std::string contentDisposition(std::string_view fileName) {
  std::string plain = latin1(withoutControls(fileName));
  // Quotes are dropped so the plain name cannot end the quoted value; e.g. a"b.jpg gives
  // filename="ab.jpg" and filename*=UTF-8''a%22b.jpg.
  plain.erase(std::remove(plain.begin(), plain.end(), '"'), plain.end());
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + percentEscape(fileName);
}

std::string contentTypeForPath(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Answered before the table so that no entry in /etc/mime.types can change the type of style
  // sheets.
  if (extension == "css") return "text/css";
  // Built once, on first use; lines of /etc/mime.types overwrite the built-in entries for the same
  // suffix, and without that file only the built-in ones apply.
  static const std::map<std::string, std::string> kTypes = [] {
    std::map<std::string, std::string> types = {
        {"html", "text/html"},  {"js", "text/javascript"}, {"json", "application/json"},
        {"svg", "image/svg+xml"}, {"png", "image/png"},    {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"}, {"heic", "image/heic"},    {"mov", "video/quicktime"},
        {"mp4", "video/mp4"},   {"txt", "text/plain"},     {"ico", "image/vnd.microsoft.icon"}};
    std::ifstream table("/etc/mime.types");
    std::string line;
    while (std::getline(table, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string type, suffix;
      words >> type;
      while (words >> suffix) types[suffix] = type;
    }
    return types;
  }();
  if (extension.empty()) return "application/octet-stream";
  const auto found = kTypes.find(extension);
  return found == kTypes.end() ? "application/octet-stream" : found->second;
}

std::string htmlEscape(std::string_view text) {
  std::string result;
  for (const char c : text) {
    // Each character is mapped on its own, so an "&" produced here is never escaped again.
    switch (c) {
      case '&': result += "&amp;"; break;
      case '<': result += "&lt;"; break;
      case '>': result += "&gt;"; break;
      case '"': result += "&quot;"; break;
      case '\'': result += "&#39;"; break;
      default: result += c;
    }
  }
  return result;
}

}  // namespace ferrypic
