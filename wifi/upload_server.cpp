/*
 * Serves the upload folder over HTTP: for each request a router picks a handler that consumes the
 * body and builds the answer from one shared State. State holds the configuration under a mutex,
 * the access gate and the logic of every endpoint: page, static files, list, download, move,
 * delete and create. UploadHandler streams a multipart file into a temporary file and moves it
 * into place only after the whole body has arrived. Each client path is turned into an absolute
 * path and checked for symbolic links before use, and events reach the observer on the main queue.
 * UploadServer's setters write State under that mutex, and each start sets or renews the access
 * code before listening.
 */
#include "wifi/upload_server.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/console.h"
#include "platform/core/uuid.h"
#include "platform/dispatch/queue.h"
#include "platform/files/file_manager.h"
#include "wifi/access_gate.h"
#include "wifi/form_decoder.h"
#include "wifi/multipart_parser.h"
#include "wifi/path_rules.h"
#include "wifi/upload_responses.h"

#ifndef FERRYPIC_WEB_DIR
// Page folder used when FERRYPIC_WEB_DIR is not set in the environment at run time.
#define FERRYPIC_WEB_DIR "resources/web"
#endif
#ifndef FERRYPIC_VERSION
// Version shown in the default footer.
#define FERRYPIC_VERSION "0"
#endif

namespace ferrypic {

namespace fs = std::filesystem;
using http::Request;
using http::RequestHandler;
using http::Response;

namespace {

// Title used when none is set, and the initial server name.
constexpr const char* kDisplayName = "Ferrypic";
// Cookie carrying the session token handed out after a correct code in the page's query.
constexpr const char* kSessionCookie = "ferrypic_session";
// URL-encoded forms carry two paths at most; anything larger is not ours.
constexpr std::size_t kMaxFormBytes = 64 * 1024;
// Cap on the multipart "path" field; going over sets an ENAMETOOLONG write error, which stops the
// body.
constexpr std::size_t kMaxPathFieldBytes = 8 * 1024;

// ASCII case folding per byte; different lengths never match.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Tries every offset in turn; an empty `part` matches at offset 0.
bool containsIgnoringCase(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (equalsIgnoringCase(text.substr(i, part.size()), part)) return true;
  }
  return false;
}


// Reads the whole file as bytes; nullopt only when it cannot be opened.
std::optional<std::string> readText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Path-component joining of a client path and a name: no doubled "/".
std::string joinClientPath(const std::string& base, const std::string& name) {
  // E.g. "/a" and "b" give "/a/b", "/a/" and "b" give "/a/b", and "" and "b" give "b".
  if (base.empty()) return name;
  return base.back() == '/' ? base + name : base + "/" + name;
}

Error errnoError(int err) { return systemError("The operation could not be completed", err); }

// Splits on ";", trims leading spaces and matches the name exactly, case included; the first match
// wins. E.g. "x=1; ferrypic_session=abc" gives "abc". An absent cookie and an empty value both
// yield "".
std::string cookieValue(const std::string& cookies, std::string_view name) {
  std::size_t start = 0;
  while (start < cookies.size()) {
    std::size_t end = cookies.find(';', start);
    if (end == std::string::npos) end = cookies.size();
    std::string_view pair(cookies.data() + start, end - start);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const auto equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
      return std::string(pair.substr(equals + 1));
    }
    start = end + 1;
  }
  return {};
}

// Answers with a response made once the (ignored) body has been read.
class FixedHandler final : public RequestHandler {
 public:
  explicit FixedHandler(std::function<Response()> make) : make_(std::move(make)) {}
  // The body is read and discarded so the answer comes only after the whole request.
  bool onBody(std::string_view) override { return true; }
  Response finish() override { return make_(); }

 private:
  std::function<Response()> make_;
};

// Collects a small URL-encoded form body, then answers from its fields.
class FormHandler final : public RequestHandler {
 public:
  explicit FormHandler(std::function<Response(const FormFields&)> make) : make_(std::move(make)) {}
  bool onBody(std::string_view chunk) override {
    // Checked before appending, so body_ never exceeds kMaxFormBytes; returning false stops the
    // body and finish() answers 413.
    if (body_.size() + chunk.size() > kMaxFormBytes) {
      tooLarge_ = true;
      return false;
    }
    body_.append(chunk);
    return true;
  }
  Response finish() override {
    if (tooLarge_) return errorResponse(413, "The form is too large");
    // The form is decoded only once the whole body is in.
    return make_(decodeForm(body_));
  }

 private:
  std::function<Response(const FormFields&)> make_;
  std::string body_;
  bool tooLarge_ = false;
};

}  // namespace

// Shared through shared_ptr by UploadServer, the router and every handler, so it stays alive for
// requests still in flight.
struct UploadServer::State {
  fs::path uploadFolder;
  fs::path pageFolder;
  fs::path temporaryFolder;

  // Guards texts, names, serverName, accessCodeRequired, fixedAccessCode and observer. The three
  // folders are written only in create(), before the router can run.
  mutable std::mutex mutex;
  struct Texts {
    std::optional<std::string> title, header, prologue, epilogue, footer;
  };
  Texts texts;
  NameRules names;
  std::string serverName = kDisplayName;
  bool accessCodeRequired = true;
  std::optional<std::string> fixedAccessCode;
  std::weak_ptr<UploadServerObserver> observer;

  AccessGate gate;

  explicit State(std::function<void(const std::string&)> onRotate) : gate(std::move(onRotate)) {}

  // Returns a copy, so a request applies one consistent rule set without holding the lock.
  NameRules nameRules() const {
    std::lock_guard lock(mutex);
    return names;
  }

  void report(UploadServerEvent event) {
    // Copied under the lock, then delivered later on the main queue. An observer gone by then gets
    // nothing, and none is kept alive by a pending event.
    std::weak_ptr<UploadServerObserver> target;
    {
      std::lock_guard lock(mutex);
      target = observer;
    }
    if (target.expired()) return;
    mainQueue()->async([target, event = std::move(event)] {
      if (auto strong = target.lock()) strong->uploadServerDidReport(event);
    });
  }

  // ---- Access code ----

  enum class Access { granted, missing, wrong, lockedOut };

  // Checks the X-Access-Code header, then the session cookie, then (for the page) the query's
  // "code".
  Access access(const Request& request, const FormFields& query, bool* fromQuery) {
    {
      std::lock_guard lock(mutex);
      if (!accessCodeRequired) return Access::granted;
    }
    auto judge = [this](const std::string& attempt) {
      switch (gate.check(attempt)) {
        case AccessGate::Verdict::granted: return Access::granted;
        case AccessGate::Verdict::denied: return Access::wrong;
        case AccessGate::Verdict::lockedOut: return Access::lockedOut;
      }
      // Reached only for a verdict the switch does not list.
      return Access::wrong;
    };
    if (request.hasHeader("X-Access-Code")) return judge(request.header("X-Access-Code"));
    const std::string token = cookieValue(request.header("Cookie"), kSessionCookie);
    if (!token.empty() && gate.hasSession(token)) return Access::granted;
    if (fromQuery != nullptr) {
      if (auto code = formValue(query, "code")) {
        *fromQuery = true;
        return judge(*code);
      }
    }
    return Access::missing;
  }

  // 429 while locked out, otherwise 401 with a message telling a wrong code from none.
  static Response refusal(Access access) {
    if (access == Access::lockedOut) {
      return errorResponse(429, "Too many wrong access codes; try again in a moment");
    }
    return errorResponse(401, access == Access::wrong ? "Wrong access code" : "Access code required");
  }

  // The form submits by GET to "/", so the code comes back as the query's "code", which access()
  // reads; an empty message leaves the error paragraph blank.
  Response promptPage(Access access) const {
    std::string title;
    {
      std::lock_guard lock(mutex);
      title = texts.title.value_or(kDisplayName);
    }
    std::string message;
    if (access == Access::wrong) message = "Wrong access code. Please try again.";
    if (access == Access::lockedOut) message = "Too many wrong codes. Please wait a moment.";
    Response response;
    response.status = access == Access::lockedOut ? 429 : 401;
    response.contentType = "text/html; charset=utf-8";
    response.body =
        "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>" + htmlEscape(title) + "</title><link rel=\"stylesheet\" href=\"/style.css\">"
        "</head><body class=\"prompt\"><main><h1>" + htmlEscape(title) + "</h1>"
        "<form method=\"get\" action=\"/\" id=\"access-form\">"
        "<label for=\"code\">Enter the access code shown by Ferrypic</label>"
        "<input id=\"code\" name=\"code\" inputmode=\"numeric\" autocomplete=\"off\" autofocus>"
        "<button type=\"submit\">Continue</button>"
        "<p class=\"error\" id=\"access-error\">" + message + "</p></form></main></body></html>";
    return response;
  }

  // ---- Page ----

  Response page() const {
    // The template is read on every request, so changes in the page folder show without a restart.
    const auto templateText = readText(pageFolder / "index.html");
    if (!templateText) {
      return errorResponse(500, "Failed reading the page", errnoError(ENOENT));
    }
    // Copied under the lock so that no lock is held while files are read.
    Texts set;
    {
      std::lock_guard lock(mutex);
      set = texts;
    }
    const auto& [title, header, prologue, epilogue, footer] = set;
    nlohmann::json localized = nlohmann::json::object();
    if (auto raw = readText(pageFolder / "texts.json")) {
      // Parsed without exceptions; a broken or non-object texts.json counts as empty, so text()
      // yields "" for every key.
      localized = nlohmann::json::parse(*raw, nullptr, false);
      if (localized.is_discarded() || !localized.is_object()) localized = nlohmann::json::object();
    }
    auto text = [&](const char* key) { return localized.value(key, std::string()); };
    char host[256] = {};
    // One byte is held back so the name stays terminated even when truncated.
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';

    const std::string shownTitle = title.value_or(kDisplayName);
    std::string shownFooter;
    if (footer) {
      shownFooter = *footer;
    } else {
      // "%1$@" takes the display name and "%2$@" the version.
      shownFooter = replaceAll(text("FOOTER_FORMAT"), "%1$@", kDisplayName);
      shownFooter = replaceAll(shownFooter, "%2$@", FERRYPIC_VERSION);
    }
    // Plain-text values are escaped so that a device or title cannot inject markup; the
    // prologue, epilogue and footer are HTML by design.
    const std::pair<const char*, std::string> values[] = {
        {"device", htmlEscape(host)},
        {"title", htmlEscape(shownTitle)},
        {"header", htmlEscape(header.value_or(shownTitle))},
        {"prologue", prologue.value_or(text("PROLOGUE"))},
        {"epilogue", epilogue.value_or(text("EPILOGUE"))},
        {"footer", shownFooter},
    };
    std::string body = *templateText;
    for (const auto& [name, value] : values) {
      // Each "%name%" placeholder in the template is replaced in the order of `values`.
      body = replaceAll(std::move(body), "%" + std::string(name) + "%", value);
    }
    Response response;
    response.contentType = "text/html; charset=utf-8";
    response.body = std::move(body);
    return response;
  }

  Response pageFolderItem(const Request& request) const {
    // Decoding before normalizing means an escaped ".." cannot climb either.
    std::string relative = normalizePath(percentDecode(request.path, false));
    // Stripped because appending a path with a root would replace pageFolder instead of extending
    // it.
    if (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    const fs::path absolute = relative.empty() ? pageFolder : pageFolder / relative;
    struct stat info {};
    Response notFound;
    notFound.status = 404;
    // A route through a link and a missing item both answer a bare 404.
    if (passesThroughLink(pageFolder, absolute) || ::stat(absolute.c_str(), &info) != 0) {
      return notFound;
    }
    Response response;
    // Cached for an hour, file or listing alike.
    response.cacheAge = 3600;
    if (S_ISREG(info.st_mode)) {
      response.file = absolute;
      response.contentType = contentTypeForPath(absolute);
      response.lastModified = info.st_mtim;
      response.etag = etagOf(info);
      return response;
    }
    // Anything neither file nor folder (sockets, FIFOs) is treated as missing.
    if (!S_ISDIR(info.st_mode)) return notFound;
    std::vector<std::pair<std::string, bool>> entries;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(absolute, ec)) {
      const std::string name = entry.path().filename().string();
      // Hidden entries are never listed here, whatever the name rules say.
      if (name.empty() || name.front() == '.') continue;
      entries.emplace_back(name, entry.is_directory(ec));
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return localizedStandardLess(a.first, b.first); });
    std::string list = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><ul>";
    for (const auto& [name, isFolder] : entries) {
      // The href is percent-escaped and the text HTML-escaped; a trailing "/" on folders makes
      // relative links resolve inside them.
      list += "<li><a href=\"" + percentEscape(name) + (isFolder ? "/" : "") + "\">" +
              htmlEscape(name) + (isFolder ? "/" : "") + "</a></li>";
    }
    list += "</ul></body></html>";
    response.contentType = "text/html; charset=utf-8";
    response.body = std::move(list);
    return response;
  }

  // Inode plus modification time to the nanosecond: the tag changes when the file is rewritten or
  // replaced.
  static std::string etagOf(const struct stat& info) {
    return std::to_string(static_cast<unsigned long long>(info.st_ino)) + "/" +
           std::to_string(static_cast<long>(info.st_mtim.tv_sec)) + "/" +
           std::to_string(static_cast<long>(info.st_mtim.tv_nsec));
  }

  // ---- Endpoints ----

  // The item at a client path, refusing any route through a symbolic link.
  struct Item {
    fs::path absolute;
    bool exists = false;
    struct stat info {};
    bool isFolder() const { return exists && S_ISDIR(info.st_mode); }
  };

  // exists stays false both for a missing item and for one reached through a link, so a client
  // cannot tell them apart.
  Item itemAt(const std::string& clientPath) const {
    Item item;
    item.absolute = absoluteUploadPath(uploadFolder, clientPath);
    // A link could lead anywhere: to the client, it is not there.
    if (passesThroughLink(uploadFolder, item.absolute)) return item;
    // lstat does not follow a final link; passesThroughLink has already refused one anyway.
    item.exists = ::lstat(item.absolute.c_str(), &item.info) == 0;
    return item;
  }

  // Exact comparison: create() stores uploadFolder without a trailing "/", and
  // absoluteUploadPath(folder, "/") gives the folder the same way.
  bool isRoot(const fs::path& path) const { return path == uploadFolder; }

  Response list(const FormFields& query) const {
    const auto path = formValue(query, "path");
    if (!path) return errorResponse(400, "Missing \"path\" parameter");
    const Item item = itemAt(*path);
    if (!item.exists) return errorResponse(404, formatMessage("\"%@\" does not exist", *path));
    if (!item.isFolder()) {
      return errorResponse(400, formatMessage("\"%@\" is not a directory", *path));
    }
    const NameRules ruleSet = nameRules();
    // The root has no name here, so the hidden-folder check below never refuses it.
    const std::string folderName = isRoot(item.absolute) ? "" : item.absolute.filename().string();
    if (!folderName.empty() && folderName.front() == '.' && !ruleSet.allowHiddenItems) {
      return errorResponse(403, formatMessage("Listing directory name \"%@\" is not allowed",
                                              folderName));
    }
    auto contents = FileManager::defaultManager().contentsOfDirectoryAtURL(item.absolute);
    if (!contents) {
      return errorResponse(500, formatMessage("Failed listing directory \"%@\"", *path),
                           contents.error());
    }
    std::vector<std::string> entryNames;
    for (const auto& entry : *contents) entryNames.push_back(entry.filename().string());
    // Sorted before filtering; skipping entries keeps that order.
    std::sort(entryNames.begin(), entryNames.end(),
              [](const std::string& a, const std::string& b) { return localizedStandardLess(a, b); });
    nlohmann::json array = nlohmann::json::array();
    for (const auto& name : entryNames) {
      if (name.front() == '.' && !ruleSet.allowHiddenItems) continue;
      struct stat info {};
      // lstat leaves links as neither file nor folder, so they are omitted, as are entries gone
      // since the listing.
      if (::lstat((item.absolute / name).c_str(), &info) != 0) continue;
      if (S_ISREG(info.st_mode)) {
        // Only files face the extension rule; folders appear whenever they are not hidden.
        if (!isNameAllowed(ruleSet, name, false)) continue;
        array.push_back({{"path", joinClientPath(*path, name)},
                         {"name", name},
                         {"size", static_cast<std::uint64_t>(info.st_size)}});
      } else if (S_ISDIR(info.st_mode)) {
        // Folders carry a trailing "/" in their path and no size.
        array.push_back({{"path", joinClientPath(*path, name) + "/"}, {"name", name}});
      }
    }
    Response response;
    response.contentType = "application/json";
    // The replace handler turns invalid UTF-8 in a name into U+FFFD instead of throwing.
    response.body = array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return response;
  }

  Response download(const FormFields& query) const {
    const auto path = formValue(query, "path");
    if (!path) return errorResponse(400, "Missing \"path\" parameter");
    const Item item = itemAt(*path);
    // Other kinds of items are answered as missing, like links.
    if (!item.exists || !(S_ISREG(item.info.st_mode) || S_ISDIR(item.info.st_mode))) {
      return errorResponse(404, formatMessage("\"%@\" does not exist", *path));
    }
    if (item.isFolder()) return errorResponse(400, formatMessage("\"%@\" is a directory", *path));
    const std::string name = item.absolute.filename().string();
    if (!isNameAllowed(nameRules(), name, false)) {
      return errorResponse(403, formatMessage("Downlading file name \"%@\" is not allowed", name));
    }
    Response response;
    response.file = item.absolute;
    response.contentType = contentTypeForPath(item.absolute);
    // Makes the browser save the file under its own name, see contentDisposition().
    response.headers.emplace_back("Content-Disposition", contentDisposition(name));
    response.lastModified = item.info.st_mtim;
    response.etag = etagOf(item.info);
    return response;
  }

  Response move(const FormFields& form) {
    const auto oldPath = formValue(form, "oldPath");
    const auto newPath = formValue(form, "newPath");
    if (!oldPath || !newPath) return errorResponse(400, "Missing \"oldPath\" or \"newPath\" parameter");
    const Item source = itemAt(*oldPath);
    if (!source.exists) return errorResponse(404, formatMessage("\"%@\" does not exist", *oldPath));
    const NameRules ruleSet = nameRules();
    const std::string sourceName = source.absolute.filename().string();
    // The upload folder itself is not an item of the folder: it cannot be moved away.
    if (isRoot(source.absolute) || !isNameAllowed(ruleSet, sourceName, source.isFolder())) {
      return errorResponse(403, formatMessage("Moving from item name \"%@\" is not allowed",
                                              sourceName));
    }
    const fs::path destination = absoluteUploadPath(uploadFolder, *newPath);
    // The name checked is the one the move would probably land on: with "a.jpg" taken, "a
    // (1).jpg".
    const std::string destinationName = uniquePath(destination).filename().string();
    if (isRoot(destination) || !isNameAllowed(ruleSet, destinationName, source.isFolder())) {
      return errorResponse(403, formatMessage("Moving to item name \"%@\" is not allowed",
                                              destinationName));
    }
    const auto failed = [&](const Error& error) {
      return errorResponse(500,
                           "Failed moving \"" + *oldPath + "\" to \"" + *newPath + "\"", error);
    };
    // The parent is checked because the destination itself usually does not exist yet; a link is
    // reported as ENOENT, as if missing.
    if (passesThroughLink(uploadFolder, destination.parent_path())) return failed(errnoError(ENOENT));
    // The final name may differ from the checked one under concurrency; the event reports the one
    // actually used.
    auto moved = moveWithoutReplacing(source.absolute, destination);
    if (!moved) return failed(moved.error());
    report({UploadServerEvent::Kind::move, source.absolute, *moved, {}});
    return emptyJsonResponse();
  }

  Response remove(const FormFields& form) {
    const auto path = formValue(form, "path");
    if (!path) return errorResponse(400, "Missing \"path\" parameter");
    const Item item = itemAt(*path);
    if (!item.exists) return errorResponse(404, formatMessage("\"%@\" does not exist", *path));
    const std::string name = item.absolute.filename().string();
    if (isRoot(item.absolute) || !isNameAllowed(nameRules(), name, item.isFolder())) {
      return errorResponse(403, formatMessage("Deleting item name \"%@\" is not allowed", name));
    }
    std::error_code ec;
    // Removes a folder together with everything in it.
    fs::remove_all(item.absolute, ec);
    if (ec) {
      return errorResponse(500, formatMessage("Failed deleting \"%@\"", *path),
                           errnoError(ec.value()));
    }
    report({UploadServerEvent::Kind::remove, item.absolute, {}, {}});
    return emptyJsonResponse();
  }

  Response create(const FormFields& form) {
    const auto path = formValue(form, "path");
    if (!path) return errorResponse(400, "Missing \"path\" parameter");
    const fs::path target = absoluteUploadPath(uploadFolder, *path);
    const std::string name = uniquePath(target).filename().string();
    // Folders face only the hidden rule, judged on the probable unique name.
    if (isRoot(target) || (name.front() == '.' && !nameRules().allowHiddenItems)) {
      return errorResponse(403, formatMessage("Creating directory name \"%@\" is not allowed", name));
    }
    const auto failed = [&](const Error& error) {
      return errorResponse(500, formatMessage("Failed creating directory \"%@\"", *path), error);
    };
    // Same parent link check as in move(), reported as ENOENT.
    if (passesThroughLink(uploadFolder, target.parent_path())) return failed(errnoError(ENOENT));
    auto created = createDirectoryWithoutReplacing(target);
    if (!created) return failed(created.error());
    report({UploadServerEvent::Kind::createDirectory, *created, {}, {}});
    return emptyJsonResponse();
  }
};

namespace {

// Streams one multipart upload: the first "files[]" part goes straight into a temporary file,
// the first "path" part is kept; the file is moved into the upload folder only once the whole
// body has arrived. Whatever is not moved in is removed when the handler dies.
class UploadHandler final : public RequestHandler {
 public:
  // The parser reports each part head to begin(), each data piece to data_() and each part end by
  // resetting current_; its callbacks use `this`, so they live no longer than the handler that
  // owns the parser.
  UploadHandler(std::shared_ptr<UploadServer::State> state, std::string boundary, bool json)
      : state_(std::move(state)),
        json_(json),
        parser_(std::move(boundary), {[this](const MultipartPartHead& head) { begin(head); },
                                      [this](std::string_view data) { data_(data); },
                                      [this] { current_ = Part::ignored; }}) {}

  // Also runs for clients cut off midway: the temporary file is deleted unless finish() moved it
  // in and cleared temporary_.
  ~UploadHandler() override {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }

  bool onBody(std::string_view chunk) override {
    // Stops reading the body as soon as a write has failed.
    return parser_.feed(chunk) && !writeError_;
  }

  // Checks run in order: a write error, then a truncated or malformed body, then the two required
  // parts.
  Response finish() override {
    if (writeError_) {
      return errorResponse(500, "Failed writing uploaded file", *writeError_);
    }
    if (!parser_.finished()) return errorResponse(400, "Invalid multipart form data");
    if (!fileName_ || !path_) {
      return errorResponse(400, "Missing \"path\" or \"files[]\" part");
    }
    // The file is closed before the move so that every failure to write is reported before the
    // name is claimed.
    if (::close(fd_) != 0) {
      fd_ = -1;
      return errorResponse(500, "Failed writing uploaded file", systemError("close"));
    }
    fd_ = -1;
    // Browsers send a bare name; anything that could name another folder is refused.
    const std::string& name = *fileName_;
    // E.g. "../x.jpg" and "a/b.jpg" are refused; only a single name component goes on.
    const bool plainName = !name.empty() && name != "." && name != ".." &&
                           name.find('/') == std::string::npos &&
                           name.find('\0') == std::string::npos;
    if (!plainName || !isNameAllowed(state_->nameRules(), name, false)) {
      return errorResponse(403, formatMessage("Uploaded file name \"%@\" is not allowed", name));
    }
    // The client's path is normalized into the upload folder; a folder that does not exist makes
    // the move fail with 500.
    const fs::path folder = absoluteUploadPath(state_->uploadFolder, *path_);
    const auto failed = [&](const Error& error) {
      return errorResponse(500, formatMessage("Failed moving uploaded file to \"%@\"", *path_),
                           error);
    };
    if (passesThroughLink(state_->uploadFolder, folder)) {
      return failed(systemError("The folder does not exist", ENOENT));
    }
    // The stored name may be numbered, e.g. "small3 (4).jpg" when earlier ones took the plain
    // name.
    auto moved = moveWithoutReplacing(temporary_, folder / name);
    if (!moved) return failed(moved.error());
    // Cleared so the destructor does not delete the file just moved in.
    temporary_.clear();
    state_->report({UploadServerEvent::Kind::upload, *moved, {}, {}});
    // The type follows whether the request's Accept header mentioned JSON.
    return emptyJsonResponse(json_ ? "application/json" : "text/plain; charset=utf-8");
  }

 private:
  enum class Part { ignored, file, path };

  void begin(const MultipartPartHead& head) {
    current_ = Part::ignored;
    // Only the first "files[]" part with a file name is stored; the data of later ones is ignored.
    // "path" counts only without a file name.
    if (head.filename && head.name == "files[]" && !fileName_) {
      // Browsers write a double quote in a file name as %22 (and line breaks as %0A/%0D, which
      // stay as they are: no name of ours gets a line break).
      fileName_ = replaceAll(*head.filename, "%22", "\"");
      // A random name in the temporary folder; O_EXCL makes creation fail instead of reusing an
      // existing file.
      temporary_ = state_->temporaryFolder / Uuid::random().uuidString();
      fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd_ < 0) {
        // Recorded rather than answered at once: the next onBody() returns false and finish()
        // reports it.
        writeError_ = systemError("Could not create the temporary file \"" + temporary_.string() + "\"");
        temporary_.clear();
        return;
      }
      current_ = Part::file;
    } else if (!head.filename && head.name == "path" && !path_) {
      // Engaged but empty, so a present but empty path part counts as given and means the folder
      // root.
      path_ = std::string();
      current_ = Part::path;
    }
  }

  void data_(std::string_view data) {
    if (current_ == Part::path) {
      if (path_->size() + data.size() > kMaxPathFieldBytes) {
        writeError_ = systemError("The path field is too long", ENAMETOOLONG);
        return;
      }
      path_->append(data);
    } else if (current_ == Part::file && !writeError_) {
      // Loops over partial writes and retries those interrupted by a signal.
      while (!data.empty()) {
        const ssize_t written = ::write(fd_, data.data(), data.size());
        if (written < 0) {
          if (errno == EINTR) continue;
          writeError_ = systemError("Could not write \"" + temporary_.string() + "\"");
          return;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
      }
    }
  }

  std::shared_ptr<UploadServer::State> state_;
  bool json_;
  MultipartParser parser_;
  Part current_ = Part::ignored;
  std::optional<std::string> fileName_;
  std::optional<std::string> path_;
  fs::path temporary_;
  int fd_ = -1;
  std::optional<Error> writeError_;
};

// Chooses a handler from the method, path and headers alone, before any body is read; HEAD is
// handled like GET.
http::Router makeRouter(std::shared_ptr<UploadServer::State> state) {
  return [state](const Request& request) -> std::unique_ptr<RequestHandler> {
    const bool isGet = request.method == "GET" || request.method == "HEAD";
    const bool isPost = request.method == "POST";
    const FormFields query = decodeForm(request.query);
    using Access = UploadServer::State::Access;
    auto fixed = [](std::function<Response()> make) {
      return std::make_unique<FixedHandler>(std::move(make));
    };
    // Endpoint paths match case-insensitively.
    auto is = [&](const char* endpoint) { return equalsIgnoringCase(request.path, endpoint); };

    // The page route is the only one where a code from the query is accepted.
    if (isGet && is("/")) {
      bool fromQuery = false;
      const Access access = state->access(request, query, &fromQuery);
      if (access != Access::granted) {
        return fixed([state, access] { return state->promptPage(access); });
      }
      // The session is opened at routing time; the 303 back to "/" sets the cookie, so the next
      // request passes on it and the code is gone from the address bar.
      if (fromQuery) {
        // The code leaves the address bar: the browser keeps a session cookie instead.
        const std::string token = state->gate.openSession();
        return fixed([token] {
          Response response;
          response.status = 303;
          response.headers.emplace_back("Location", "/");
          response.headers.emplace_back("Set-Cookie", std::string(kSessionCookie) + "=" + token +
                                                          "; Path=/; HttpOnly; SameSite=Strict");
          return response;
        });
      }
      return fixed([state] { return state->page(); });
    }

    // Only these method and path pairs need an access code; every other GET is a static file from
    // the page folder.
    const bool named = (isGet && (is("/list") || is("/download"))) ||
                       (isPost && (is("/upload") || is("/move") || is("/delete") || is("/create")));
    if (!named) {
      // The request is copied into the lambda, so the handler keeps its own copy.
      if (isGet) return fixed([state, request] { return state->pageFolderItem(request); });
      return nullptr;
    }
    // API calls pass only by header or session cookie, never by query code.
    const Access access = state->access(request, query, nullptr);
    if (access != Access::granted) {
      return fixed([access] { return UploadServer::State::refusal(access); });
    }
    if (is("/list")) return fixed([state, query] { return state->list(query); });
    if (is("/download")) return fixed([state, query] { return state->download(query); });
    if (is("/upload")) {
      const auto boundary = MultipartParser::boundaryOf(request.header("Content-Type"));
      // Without a boundary the upload is refused before any body is streamed.
      if (!boundary) {
        return fixed([] { return errorResponse(400, "Expected a multipart/form-data body"); });
      }
      return std::make_unique<UploadHandler>(
          state, *boundary, containsIgnoringCase(request.header("Accept"), "application/json"));
    }
    using Fields = const FormFields&;
    // Move, delete and create read their fields from a URL-encoded body.
    if (is("/move")) return std::make_unique<FormHandler>([state](Fields f) { return state->move(f); });
    if (is("/delete")) {
      return std::make_unique<FormHandler>([state](Fields f) { return state->remove(f); });
    }
    // Only POST /create is left at this point.
    return std::make_unique<FormHandler>([state](Fields f) { return state->create(f); });
  };
}

// The first IPv4 address that is up and not loopback, preferring wireless interfaces; an interface
// counts as wireless when /sys/class/net/<name>/wireless exists. Within each kind, the first in
// getifaddrs order wins.
std::optional<std::string> firstInterfaceAddress() {
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> wired, wireless;
  for (auto* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
    std::error_code ec;
    const bool isWireless =
        fs::exists(fs::path("/sys/class/net") / entry->ifa_name / "wireless", ec);
    auto& slot = isWireless ? wireless : wired;
    if (!slot) slot = text;
  }
  ::freeifaddrs(list);
  return wireless ? wireless : wired;
}

}  // namespace

fs::path UploadServer::defaultPageFolder() {
  // A non-empty environment value wins over the build default.
  if (const char* folder = std::getenv("FERRYPIC_WEB_DIR"); folder != nullptr && *folder != '\0') {
    return folder;
  }
  return FERRYPIC_WEB_DIR;
}

std::unique_ptr<UploadServer> UploadServer::create(const fs::path& uploadFolder,
                                                   const fs::path& pageFolder,
                                                   std::optional<fs::path> temporaryFolder) {
  std::error_code ec;
  // Without the page's index.html no server is made, and the caller gets nullptr.
  if (!fs::is_regular_file(pageFolder / "index.html", ec)) return nullptr;
  std::unique_ptr<UploadServer> server(new UploadServer());
  // The gate reports a rotated code through the state, which it cannot name before it exists.
  auto holder = std::make_shared<std::weak_ptr<State>>();
  server->state_ = std::make_shared<State>([holder](const std::string& code) {
    if (auto state = holder->lock()) {
      state->report({UploadServerEvent::Kind::accessCodeChanged, {}, {}, code});
    }
  });
  *holder = server->state_;
  // Normalized and stripped of a trailing "/" ("/up/" becomes "/up") so that isRoot() and prefix
  // checks compare like with like.
  server->state_->uploadFolder = fs::absolute(uploadFolder).lexically_normal();
  if (server->state_->uploadFolder.filename().empty()) {
    server->state_->uploadFolder = server->state_->uploadFolder.parent_path();
  }
  server->state_->pageFolder = fs::absolute(pageFolder);
  server->state_->temporaryFolder =
      temporaryFolder ? *temporaryFolder
                      : FileManager::defaultManager()
                            .urlsForDirectory(SearchPathDirectory::temporaryDirectory)
                            .front();
  // The router keeps State alive as long as the HTTP server does.
  server->server_ = std::make_unique<http::HttpServer>(makeRouter(server->state_));
  return server;
}

UploadServer::~UploadServer() { stop(); }

void UploadServer::setTitle(std::optional<std::string> title) {
  std::lock_guard lock(state_->mutex);
  state_->texts.title = std::move(title);
}
void UploadServer::setHeader(std::optional<std::string> header) {
  std::lock_guard lock(state_->mutex);
  state_->texts.header = std::move(header);
}
void UploadServer::setPrologue(std::optional<std::string> prologue) {
  std::lock_guard lock(state_->mutex);
  state_->texts.prologue = std::move(prologue);
}
void UploadServer::setEpilogue(std::optional<std::string> epilogue) {
  std::lock_guard lock(state_->mutex);
  state_->texts.epilogue = std::move(epilogue);
}
void UploadServer::setFooter(std::optional<std::string> footer) {
  std::lock_guard lock(state_->mutex);
  state_->texts.footer = std::move(footer);
}
void UploadServer::setAllowedFileExtensions(std::optional<std::set<std::string>> extensions) {
  std::lock_guard lock(state_->mutex);
  state_->names.allowedFileExtensions = std::move(extensions);
}
void UploadServer::setAllowHiddenItems(bool allow) {
  std::lock_guard lock(state_->mutex);
  state_->names.allowHiddenItems = allow;
}
void UploadServer::setServerName(std::string name) {
  std::lock_guard lock(state_->mutex);
  state_->serverName = std::move(name);
}
void UploadServer::setAccessCodeRequired(bool required) {
  std::lock_guard lock(state_->mutex);
  state_->accessCodeRequired = required;
}
void UploadServer::setFixedAccessCode(std::optional<std::string> code) {
  {
    std::lock_guard lock(state_->mutex);
    state_->fixedAccessCode = code;
  }
  // Applied at once only while running; otherwise startWithOptions() applies it at the next start.
  if (code && isRunning()) state_->gate.setCode(*code);
}
std::string UploadServer::accessCode() const {
  {
    std::lock_guard lock(state_->mutex);
    // Empty whenever no access code is required.
    if (!state_->accessCodeRequired) return {};
  }
  return state_->gate.code();
}
void UploadServer::setObserver(std::weak_ptr<UploadServerObserver> observer) {
  std::lock_guard lock(state_->mutex);
  state_->observer = std::move(observer);
}

bool UploadServer::start() { return startWithOptions({}).ok(); }

Status UploadServer::startWithOptions(const http::ServerOptions& options) {
  // A second start changes nothing, and the new options are ignored.
  if (isRunning()) return Ok{};
  http::ServerOptions effective = options;
  {
    std::lock_guard lock(state_->mutex);
    effective.serverName = state_->serverName;
    if (state_->fixedAccessCode) {
      state_->gate.setCode(*state_->fixedAccessCode);
    } else {
      // Without a fixed code, every start renews the code.
      state_->gate.renew();
    }
  }
  loopbackOnly_ = options.loopbackOnly;
  const Status started = server_->start(effective);
  // Announced on the network unless setAnnouncesService() said otherwise; by default only when not
  // loopback-only.
  if (started && announcesService_.value_or(!options.loopbackOnly)) {
    announcement_ = http::ServiceAnnouncement::announce(effective.serverName, "_http._tcp",
                                                        server_->port());
  }
  return started;
}

void UploadServer::stop() {
  // The announcement is withdrawn before the listener stops.
  announcement_.reset();
  if (server_) server_->stop();
}

void UploadServer::setAnnouncesService(bool announces) { announcesService_ = announces; }

bool UploadServer::isRunning() const { return server_ && server_->isRunning(); }

std::uint16_t UploadServer::port() const { return server_ ? server_->port() : 0; }

std::optional<std::string> UploadServer::serverURL() const {
  if (!isRunning()) return std::nullopt;
  std::optional<std::string> host = loopbackOnly_ ? std::optional<std::string>("localhost")
                                                  : firstInterfaceAddress();
  if (!host) return std::nullopt;
  const auto port = server_->port();
  // Port 80 is left out of the URL; nullopt when not running or when no usable address exists.
  return port == 80 ? "http://" + *host : "http://" + *host + ":" + std::to_string(port);
}

}  // namespace ferrypic
