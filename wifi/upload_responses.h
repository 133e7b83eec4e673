#pragma once

// The bodies and header values the upload interface answers with: the error page, the JSON of a
// listing, the download's Content-Disposition and the type of a file by its extension.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/http/http_server.h"

namespace ferrypic {

// `text` with every occurrence of `from` replaced by `to`, left to right.
std::string replaceAll(std::string text, std::string_view from, std::string_view to);

// An error answer: the status, and the HTML page with the message and, when given, the
// underlying error as "[domain] description (code)".
http::Response errorResponse(int status, std::string_view message,
                             const std::optional<Error>& underlying = std::nullopt);

// "\"name\"" style messages: `format` with its one "%@" replaced by `value`.
std::string formatMessage(std::string_view format, std::string_view value);

// A 200 answer with body "{}" of `contentType`.
http::Response emptyJsonResponse(std::string contentType = "application/json");

// "attachment; filename=\"latin1\"; filename*=UTF-8''escaped", with no control characters.
std::string contentDisposition(std::string_view fileName);

// "text/css" for css, the system's type table (/etc/mime.types) otherwise, else
// "application/octet-stream".
std::string contentTypeForPath(const std::filesystem::path& path);

// Escapes &, <, >, " and ' for text placed in HTML.
std::string htmlEscape(std::string_view text);

// Percent-escapes everything outside letters, digits and "-._~!$'()*,;".
std::string percentEscape(std::string_view text);

}  // namespace ferrypic
