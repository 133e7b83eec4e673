// The upload server against real requests on loopback.

#include "wifi/upload_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/dispatch/queue.h"
#include "platform/dispatch/test_clock.h"
#include "platform/files/file_manager.h"
#include "platform/testing/temp_dir.h"
#include "wifi/access_gate.h"
#include "wifi/http_test_client.h"

namespace ferrypic {
namespace {

namespace fs = std::filesystem;
using testing::HttpAnswer;
using testing::HttpCall;

// Reads the whole file as bytes. A file that cannot be opened yields an empty string, so a missing
// upload makes the comparison fail instead of throwing.
std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Builds the exact HTML error body the endpoints are expected to send. Only double quotes in
// `message` become &quot;, and `detail` goes into the h3 unescaped. For example, errorPage(404,
// "\"/nope\" does not exist") gives the title "HTTP Error 404" and the h1 "HTTP Error 404:
// &quot;/nope&quot; does not exist".
std::string errorPage(int status, const std::string& message, const std::string& detail = "") {
  const std::string title = "HTTP Error " + std::to_string(status);
  std::string escaped;
  for (char c : message) escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
  return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body><h1>" + title + ": " + escaped + "</h1><h3>" + detail +
         "</h3></body></html>";
}

// Each test gets its own home through home_, which is declared first so it outlives server_ when
// the members are destroyed. The server is made without a temporary folder, and tmp_ is where the
// tests look for leftover partial uploads.
class UploadServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = FileManager::defaultManager().urlsForDirectory(SearchPathDirectory::documentDirectory).front();
    tmp_ = FileManager::defaultManager().urlsForDirectory(SearchPathDirectory::temporaryDirectory).front();
    server_ = UploadServer::create(folder_);
    ASSERT_NE(server_, nullptr);
    // Turned off so plain requests reach the endpoints; AccessCodeTest turns it back on before any
    // start.
    server_->setAccessCodeRequired(false);
  }
  // Port 0 lets the system choose a free port, which is read back through port() so each start may
  // use a different one. Loopback only keeps the server off other interfaces and gives serverURL
  // its "localhost" form. A failed ASSERT here ends only this helper, not the calling test.
  void start() {
    http::ServerOptions options;
    options.port = 0;
    options.loopbackOnly = true;
    options.threads = 2;
    ASSERT_TRUE(server_->startWithOptions(options).ok());
    port_ = server_->port();
  }
  // Stops the listener and empties the main queue, so observer reports left from one test are
  // never run during the next.
  void TearDown() override {
    if (server_) server_->stop();
    mainQueue()->discardAll();
  }

  HttpAnswer get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return testing::send(port_, {"GET", target, std::move(headers), ""});
  }
  HttpAnswer post(const std::string& target, const std::vector<std::pair<std::string, std::string>>& fields) {
    return testing::send(port_, {"POST", target,
                                 {{"Content-Type", "application/x-www-form-urlencoded"}},
                                 testing::formEncode(fields)});
  }
  // The multipart body carries the folder field and the file. `accept` picks the answer's type:
  // "application/json" gives JSON, and "text/html" gives text/plain with the same "{}" body, as
  // the upload test checks.
  HttpAnswer upload(const std::string& folder, const std::string& name, const std::string& content,
                    const std::string& accept = "application/json") {
    const auto body = testing::uploadBody(folder, name, content);
    return testing::send(port_, {"POST", "/upload",
                                 {{"Content-Type", body.contentType()}, {"Accept", accept}},
                                 body.body});
  }
  // Empty means no partial upload was left behind in the temporary folder.
  std::vector<std::string> tmpEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp_)) names.push_back(entry.path().filename());
    return names;
  }

  testing::ScopedHome home_;
  fs::path folder_;
  fs::path tmp_;
  std::unique_ptr<UploadServer> server_;
  std::uint16_t port_ = 0;
};

TEST_F(UploadServerTest, EndpointsAnswerWithTheirStatusTypeAndBody) {
  testing::writeFile(folder_ / "a.jpg", "jpeg");
  testing::writeFile(folder_ / "Sub" / "b 10.mov", "movie");
  testing::writeFile(folder_ / "Sub" / "b 9.mov", "movie");
  testing::writeFile(folder_ / "Sub" / ".hidden", "x");
  testing::writeFile(folder_ / "file.txt", "text");
  testing::writeFile(folder_ / "Q\"uote.jpg", "quoted");
  fs::create_directory(folder_ / ".secret");
  start();

  // An empty contentType expects header() to return an empty string. An empty body means the body
  // is not compared, apart from the empty-body check below.
  const struct {
    const char* description;
    HttpCall call;
    int status;
    const char* contentType;
    std::string body;  // exact, unless empty
  } kCases[] = {
      {"list of the root", {"GET", "/list?path=%2F", {}, ""}, 200, "application/json",
       R"([{"name":"a.jpg","path":"/a.jpg","size":4},{"name":"file.txt","path":"/file.txt","size":4},{"name":"Q\"uote.jpg","path":"/Q\"uote.jpg","size":6},{"name":"Sub","path":"/Sub/"}])"},
      {"list sorts numbers by value and hides dot names", {"GET", "/list?path=/Sub", {}, ""}, 200,
       "application/json",
       R"([{"name":"b 9.mov","path":"/Sub/b 9.mov","size":5},{"name":"b 10.mov","path":"/Sub/b 10.mov","size":5}])"},
      {"list is matched without regard to case", {"GET", "/LIST?path=/", {}, ""}, 200, "application/json", ""},
      {"list of a missing path", {"GET", "/list?path=/nope", {}, ""}, 404, "text/html; charset=utf-8",
       errorPage(404, "\"/nope\" does not exist")},
      {"list of a file", {"GET", "/list?path=/a.jpg", {}, ""}, 400, "text/html; charset=utf-8",
       errorPage(400, "\"/a.jpg\" is not a directory")},
      {"list of a hidden folder", {"GET", "/list?path=/.secret", {}, ""}, 403, "text/html; charset=utf-8",
       errorPage(403, "Listing directory name \".secret\" is not allowed")},
      {"list cannot climb out", {"GET", "/list?path=/../../Sub", {}, ""}, 200, "application/json", ""},
      {"download of a folder", {"GET", "/download?path=/Sub", {}, ""}, 400, "text/html; charset=utf-8",
       errorPage(400, "\"/Sub\" is a directory")},
      {"download of a missing file", {"GET", "/download?path=/x.jpg", {}, ""}, 404,
       "text/html; charset=utf-8", errorPage(404, "\"/x.jpg\" does not exist")},
      {"download of a hidden file", {"GET", "/download?path=/Sub/.hidden", {}, ""}, 403,
       "text/html; charset=utf-8", errorPage(403, "Downlading file name \".hidden\" is not allowed")},
      {"a POST nobody handles", {"POST", "/nothing", {}, ""}, 501, "", ""},
      {"a page-folder file that is not there", {"GET", "/nothing.css", {}, ""}, 404, "", ""},
      {"a GET on a POST endpoint reaches the page folder", {"GET", "/upload", {}, ""}, 404, "", ""},
      {"a page-folder file", {"GET", "/index.html", {}, ""}, 200, "text/html", ""},
  };
  // Cases share one running server and one folder tree, and none of them changes the tree, so
  // their order does not matter. The root listing is sorted without regard to case (a, file, Q,
  // Sub); folders end in "/" and have no size; dot names are left out.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    const HttpAnswer answer = testing::send(port_, c.call);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.header("Content-Type"), c.contentType);
    if (!c.body.empty()) {
      EXPECT_EQ(answer.body, c.body);
    }
    // The 501 answer and the page-folder 404s (marked by an empty content type) must have no body
    // at all, unlike the endpoints' HTML error pages.
    if (c.status == 501 || (c.status == 404 && std::string(c.contentType).empty())) {
      EXPECT_EQ(answer.body, "");
    }
  }
}

// "/" is the filled template, so only /style.css counts as a page-folder file with the hour-long
// public cache. The 404 for /nothing skips the Cache-Control check but still needs Connection,
// Server and a parsable Date.
TEST_F(UploadServerTest, EveryAnswerCarriesTheGeneralHeaders) {
  testing::writeFile(folder_ / "a.jpg", "jpeg");
  start();
  for (const auto* target : {"/", "/list?path=/", "/download?path=/a.jpg", "/nothing", "/style.css"}) {
    SCOPED_TRACE(target);
    const HttpAnswer answer = get(target);
    EXPECT_EQ(answer.header("Connection"), "Close");
    EXPECT_EQ(answer.header("Server"), "Ferrypic");
    EXPECT_TRUE(http::parseHttpDate(answer.header("Date")).has_value()) << answer.header("Date");
    if (answer.status == 200) {
      const bool pageFolder = std::string(target) == "/style.css";
      EXPECT_EQ(answer.header("Cache-Control"), pageFolder ? "max-age=3600, public" : "no-cache");
    }
  }
}

// The query carries the name percent-encoded as UTF-8. In the header, the plain filename drops the
// double quotes and is not UTF-8, while filename* repeats the exact encoded name from the query.
TEST_F(UploadServerTest, DownloadAnswersTheFileWithItsValidators) {
  testing::writeFile(folder_ / "Été \"x\".jpg", "JPEGDATA");
  start();
  const HttpAnswer answer = get("/download?path=%2F%C3%89t%C3%A9%20%22x%22.jpg");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "JPEGDATA");
  EXPECT_EQ(answer.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(answer.header("Content-Disposition"),
            "attachment; filename=\"\xC9t\xE9 x.jpg\"; filename*=UTF-8''%C3%89t%C3%A9%20%22x%22.jpg");
  struct stat info {};
  ASSERT_EQ(::stat((folder_ / "Été \"x\".jpg").c_str(), &info), 0);
  // The expected entity tag is the inode, the modification seconds and the nanoseconds joined by
  // slashes, with no quotes. Last-Modified uses the seconds alone.
  const std::string etag = std::to_string(info.st_ino) + "/" + std::to_string(info.st_mtim.tv_sec) +
                           "/" + std::to_string(info.st_mtim.tv_nsec);
  EXPECT_EQ(answer.header("ETag"), etag);
  EXPECT_EQ(answer.header("Last-Modified"), http::httpDate(info.st_mtim.tv_sec));

  const std::string target = "/download?path=%2F%C3%89t%C3%A9%20%22x%22.jpg";
  // "*" matches any tag, and "1/2/3" matches none. An If-Modified-Since equal to the file's
  // seconds counts as not modified, while one 60 seconds earlier gets the full answer. HEAD
  // follows the same rule.
  const struct {
    const char* description;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } kCases[] = {
      {"matching entity tag", "GET", {{"If-None-Match", etag}}, 304},
      {"any entity tag", "GET", {{"If-None-Match", "*"}}, 304},
      {"other entity tag", "GET", {{"If-None-Match", "1/2/3"}}, 200},
      {"not modified since", "GET", {{"If-Modified-Since", http::httpDate(info.st_mtim.tv_sec)}}, 304},
      {"modified since", "GET", {{"If-Modified-Since", http::httpDate(info.st_mtim.tv_sec - 60)}}, 200},
      {"HEAD not modified", "HEAD", {{"If-None-Match", etag}}, 304},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    const HttpAnswer conditional = testing::send(port_, {c.method, target, c.headers, ""});
    EXPECT_EQ(conditional.status, c.status);
    // A 304 carries no body even for GET.
    if (c.status == 304) {
      EXPECT_EQ(conditional.body, "");
    }
  }
}

// The GET is made first only to learn the page length. HEAD must declare the same Content-Length
// but send nothing after the headers.
TEST_F(UploadServerTest, HeadAnswersThePageHeadersWithoutBody) {
  start();
  const HttpAnswer page = get("/");
  const HttpAnswer head = testing::send(port_, {"HEAD", "/", {}, ""});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(page.body.size()));
  EXPECT_EQ(head.body, "");
}

// The title and header are plain text, so the header's tags and ampersand come out escaped. The
// prologue is HTML and appears verbatim. The unset epilogue still replaces its placeholder, taking
// its default text instead.
TEST_F(UploadServerTest, PageFillsItsTemplateAndEscapesPlainText) {
  server_->setTitle("Ferrypic Folder");
  server_->setHeader("<b>Tom & Jerry</b>");
  server_->setPrologue("one<br><br>two");
  server_->setFooter("foot");
  start();
  const HttpAnswer page = get("/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<title>Ferrypic Folder</title>"), std::string::npos);
  EXPECT_NE(page.body.find("&lt;b&gt;Tom &amp; Jerry&lt;/b&gt;"), std::string::npos);
  EXPECT_NE(page.body.find("one<br><br>two"), std::string::npos);
  EXPECT_NE(page.body.find("<footer>foot</footer>"), std::string::npos);
  EXPECT_EQ(page.body.find("%device%"), std::string::npos);
  EXPECT_EQ(page.body.find("%epilogue%"), std::string::npos);
}

// The per-case contents differ (the counter plus 1000 'z's), so a file written under the wrong
// name would show. A taken name gets " (n)" before the extension, or at the end when there is
// none: a.jpg, a (1).jpg, a (2).jpg. The folder "/../../Sub/" still lands in Sub, and the name
// given as q%22uote.jpg is stored as q"uote.jpg.
TEST_F(UploadServerTest, UploadsLandCompleteUnderUniqueNames) {
  fs::create_directory(folder_ / "Sub");
  start();
  const struct {
    const char* folder;
    const char* name;
    const char* stored;
  } kCases[] = {
      {"/", "a.jpg", "a.jpg"},     {"/", "a.jpg", "a (1).jpg"}, {"/", "a.jpg", "a (2).jpg"},
      {"/", "notes", "notes"},     {"/", "notes", "notes (1)"}, {"/Sub", "a.jpg", "Sub/a.jpg"},
      {"/../../Sub/", "b.heic", "Sub/b.heic"},
      {"/", "q%22uote.jpg", "q\"uote.jpg"},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored);
    const std::string content = "content " + std::to_string(n++) + std::string(1000, 'z');
    const HttpAnswer answer = upload(c.folder, c.name, content);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "{}");
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
    EXPECT_EQ(readFile(folder_ / c.stored), content);
  }
  // Each finished upload was moved out of the temporary folder, so nothing remains there.
  EXPECT_TRUE(tmpEntries().empty());

  const HttpAnswer plain = upload("/", "p.png", "png", "text/html");
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, "{}");
  EXPECT_EQ(plain.header("Content-Type"), "text/plain; charset=utf-8");
}

// Each refused name is rejected with 403 before anything is written. "../evil.jpg" in particular
// must not reach the folder's parent.
TEST_F(UploadServerTest, RefusedUploadsLeaveNothingBehind) {
  start();
  const struct {
    const char* description;
    const char* name;
    int status;
    std::string body;
  } kCases[] = {
      {"hidden name", ".hidden.jpg", 403,
       errorPage(403, "Uploaded file name \".hidden.jpg\" is not allowed")},
      {"a name with a folder in it", "../evil.jpg", 403,
       errorPage(403, "Uploaded file name \"../evil.jpg\" is not allowed")},
      {"a dot-dot name", "..", 403, errorPage(403, "Uploaded file name \"..\" is not allowed")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    const HttpAnswer answer = upload("/", c.name, "data");
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
  EXPECT_TRUE(fs::is_empty(folder_));
  EXPECT_FALSE(fs::exists(folder_.parent_path() / "evil.jpg"));
  EXPECT_TRUE(tmpEntries().empty());

  // A body cut off before its closing boundary.
  auto body = testing::uploadBody("/", "cut.jpg", std::string(100000, 'c'));
  // The body loses its last 20 bytes, which hold the closing boundary, while Content-Length still
  // announces the full size. The client then hangs up mid-body.
  body.body.resize(body.body.size() - 20);
  testing::sendAndHangUp(
      port_, "POST /upload HTTP/1.1\r\nContent-Type: " + body.contentType() +
                 "\r\nContent-Length: " + std::to_string(body.body.size() + 20) + "\r\n\r\n" + body.body);
  // The server drops the upload as soon as it reads the end of the connection; poll for it
  // (bounded) rather than guess a delay.
  for (int i = 0; i < 500 && !tmpEntries().empty(); ++i) ::usleep(10000);
  // The server still answers after the broken upload.
  EXPECT_EQ(get("/list?path=/").status, 200);
  EXPECT_TRUE(fs::is_empty(folder_));
  EXPECT_TRUE(tmpEntries().empty());

  // A malformed body.
  const HttpAnswer malformed = testing::send(
      port_, {"POST", "/upload", {{"Content-Type", "multipart/form-data; boundary=xyz"}}, "garbage"});
  EXPECT_EQ(malformed.status, 400);
  const HttpAnswer notMultipart = post("/upload", {{"path", "/"}});
  EXPECT_EQ(notMultipart.status, 400);
  EXPECT_TRUE(fs::is_empty(folder_));
}

// The cases run in order and depend on each other: moving a.jpg onto b.jpg stores it as "b
// (1).jpg", and the second delete of /Dir finds it already gone. Creating the existing /New makes
// "New (1)". Moves or deletes that resolve to the upload folder itself ("/", "/../") are refused
// with 403. Missing parents give 500, and a missing field gives 400.
TEST_F(UploadServerTest, MoveDeleteAndCreateNeverReplace) {
  testing::writeFile(folder_ / "a.jpg", "A");
  testing::writeFile(folder_ / "b.jpg", "B");
  testing::writeFile(folder_ / "Dir" / "inner" / "x.jpg", "X");
  fs::create_directory(folder_ / "New");
  start();
  const struct {
    const char* description;
    const char* endpoint;
    std::vector<std::pair<std::string, std::string>> fields;
    int status;
    std::string body;
  } kCases[] = {
      {"move onto an existing name", "/move", {{"oldPath", "/a.jpg"}, {"newPath", "/b.jpg"}}, 200, "{}"},
      {"move a missing item", "/move", {{"oldPath", "/zz.jpg"}, {"newPath", "/y.jpg"}}, 404,
       errorPage(404, "\"/zz.jpg\" does not exist")},
      {"move to a hidden name", "/move", {{"oldPath", "/b.jpg"}, {"newPath", "/.b.jpg"}}, 403,
       errorPage(403, "Moving to item name \".b.jpg\" is not allowed")},
      {"move the folder itself", "/move", {{"oldPath", "/"}, {"newPath", "/x"}}, 403, ""},
      {"move into a missing folder", "/move", {{"oldPath", "/b.jpg"}, {"newPath", "/no/b.jpg"}}, 500, ""},
      {"create an existing folder", "/create", {{"path", "/New"}}, 200, "{}"},
      {"create a hidden folder", "/create", {{"path", "/.git"}}, 403,
       errorPage(403, "Creating directory name \".git\" is not allowed")},
      {"create without parent", "/create", {{"path", "/a/b/c"}}, 500, ""},
      {"delete a folder with content", "/delete", {{"path", "/Dir"}}, 200, "{}"},
      {"delete a missing item", "/delete", {{"path", "/Dir"}}, 404, errorPage(404, "\"/Dir\" does not exist")},
      {"delete the folder itself", "/delete", {{"path", "/../"}}, 403, ""},
      {"a missing parameter", "/delete", {}, 400, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    const HttpAnswer answer = post(c.endpoint, c.fields);
    EXPECT_EQ(answer.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(answer.body, c.body);
    }
    if (c.status == 200) {
      EXPECT_EQ(answer.header("Content-Type"), "application/json");
    }
  }
  EXPECT_EQ(readFile(folder_ / "b.jpg"), "B");
  EXPECT_EQ(readFile(folder_ / "b (1).jpg"), "A");
  EXPECT_TRUE(fs::is_directory(folder_ / "New (1)"));
  EXPECT_FALSE(fs::exists(folder_ / "Dir"));
  EXPECT_TRUE(fs::is_directory(folder_));

  // For a failed operation, the h3 detail starts with the underlying error in brackets. The h1
  // message has its quotes escaped by the same rule as errorPage.
  const HttpAnswer failed = post("/create", {{"path", "/a/b/c"}});
  EXPECT_NE(failed.body.find("<h3>[NSPOSIXErrorDomain] "), std::string::npos) << failed.body;
  EXPECT_NE(failed.body.find("Failed creating directory &quot;/a/b/c&quot;"), std::string::npos);
}

// Both links are left out of the root listing. Going through them reads or changes nothing
// outside: lookups answer 404, while create and upload into the linked folder fail with 500, and
// the outside file and folder stay untouched.
TEST_F(UploadServerTest, SymbolicLinksLeadNowhere) {
  testing::TempDir outside;
  testing::writeFile(outside / "secret.jpg", "secret");
  fs::create_directory_symlink(outside.path(), folder_ / "link");
  fs::create_symlink(outside / "secret.jpg", folder_ / "file.jpg");
  start();
  EXPECT_EQ(get("/list?path=/").body, "[]");
  EXPECT_EQ(get("/list?path=/link").status, 404);
  EXPECT_EQ(get("/download?path=/link/secret.jpg").status, 404);
  EXPECT_EQ(get("/download?path=/file.jpg").status, 404);
  EXPECT_EQ(post("/delete", {{"path", "/link/secret.jpg"}}).status, 404);
  EXPECT_EQ(post("/move", {{"oldPath", "/link/secret.jpg"}, {"newPath", "/s.jpg"}}).status, 404);
  EXPECT_EQ(post("/create", {{"path", "/link/new"}}).status, 500);
  EXPECT_EQ(upload("/link", "u.jpg", "u").status, 500);
  EXPECT_EQ(readFile(outside / "secret.jpg"), "secret");
  EXPECT_FALSE(fs::exists(outside / "new"));
  EXPECT_FALSE(fs::exists(outside / "u.jpg"));
  EXPECT_TRUE(tmpEntries().empty());
}

TEST_F(UploadServerTest, GeneralHttpBehaviour) {
  start();
  const auto body = testing::uploadBody("/", "e.jpg", "expect");
  const std::string head = "POST /upload HTTP/1.1\r\nContent-Type: " + body.contentType() +
                           "\r\nContent-Length: " + std::to_string(body.body.size()) + "\r\n";
  // The 100 Continue line plus its blank line is 23 + 2 = 25 bytes and must come before the final
  // 200. The capital C in the header value is accepted.
  const HttpAnswer continued = testing::sendRaw(port_, head + "Expect: 100-Continue\r\n\r\n" + body.body);
  EXPECT_EQ(continued.raw.substr(0, 25), "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_EQ(continued.status, 200);
  EXPECT_EQ(readFile(folder_ / "e.jpg"), "expect");

  // Any other Expect value gets 417 with an empty body.
  const HttpAnswer refused = testing::sendRaw(port_, head + "Expect: something\r\n\r\n" + body.body);
  EXPECT_EQ(refused.status, 417);
  EXPECT_EQ(refused.body, "");

  // Declares a shorter body than it sends: nothing of it is acted on.
  const HttpAnswer shortLength = testing::sendRaw(
      port_, "POST /create HTTP/1.1\r\nContent-Length: 9\r\n\r\npath=%2FQQ&x=1");
  EXPECT_EQ(shortLength.status, 400);
  EXPECT_EQ(shortLength.body, "");
  EXPECT_FALSE(fs::exists(folder_ / "QQ"));

  EXPECT_EQ(testing::sendRaw(port_, "garbage\r\n\r\n").status, 400);
  // A 64 KiB header line exceeds the head limit and gets 431. The next GET shows the server still
  // serves afterwards.
  const std::string hugeHeader(64 * 1024, 'h');
  EXPECT_EQ(testing::sendRaw(port_, "GET / HTTP/1.1\r\nX-Big: " + hugeHeader + "\r\n\r\n").status, 431);
  EXPECT_EQ(get("/").status, 200);  // still answering
}

TEST_F(UploadServerTest, IdleAndExcessConnectionsAreClosed) {
  // True when the server closes its end within five seconds (the bound only guards a hang).
  const auto closedByServer = [](int fd) {
    // SO_RCVTIMEO makes recv give -1 after five seconds instead of blocking. Only a 0 return, an
    // orderly close by the server, counts as closed.
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte;
    return ::recv(fd, &byte, 1, 0) == 0;
  };
  http::ServerOptions options;
  options.port = 0;
  options.loopbackOnly = true;
  // With room for two connections, the third connection is closed by the server.
  options.maxConnections = 2;
  ASSERT_TRUE(server_->startWithOptions(options).ok());
  port_ = server_->port();
  {
    const int first = testing::connectLoopback(port_);
    const int second = testing::connectLoopback(port_);
    const int third = testing::connectLoopback(port_);
    EXPECT_TRUE(closedByServer(third)) << "beyond the limit";
    ::close(first);
    ::close(second);
    ::close(third);
  }
  server_->stop();

  // The server restarts on the same object with a 100 ms read timeout. A silent connection and one
  // whose head never ends must both be closed.
  options.readTimeout = std::chrono::milliseconds(100);
  ASSERT_TRUE(server_->startWithOptions(options).ok());
  port_ = server_->port();
  const int idle = testing::connectLoopback(port_);
  EXPECT_TRUE(closedByServer(idle)) << "idle past the read timeout";
  ::close(idle);
  const int slow = testing::connectLoopback(port_);
  ::send(slow, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);  // a head that never ends
  EXPECT_TRUE(closedByServer(slow)) << "a head that never ends";
  ::close(slow);
  EXPECT_EQ(get("/list?path=/").status, 200);
}

TEST_F(UploadServerTest, ObserverHearsCompletedOperationsOnTheMainQueue) {
  struct Recorder : UploadServerObserver {
    std::vector<UploadServerEvent> events;
    bool onMain = true;
    void uploadServerDidReport(const UploadServerEvent& event) override {
      // Stays false once any report arrives off the main thread.
      onMain = onMain && isMainThread();
      events.push_back(event);
    }
  };
  auto recorder = std::make_shared<Recorder>();
  mainQueue()->runUntilIdle();  // this thread drains the main queue
  server_->setObserver(recorder);
  start();
  ASSERT_EQ(upload("/", "a.jpg", "A").status, 200);
  ASSERT_EQ(post("/create", {{"path", "/F"}}).status, 200);
  ASSERT_EQ(post("/move", {{"oldPath", "/a.jpg"}, {"newPath", "/F/a.jpg"}}).status, 200);
  ASSERT_EQ(post("/delete", {{"path", "/F"}}).status, 200);
  // Reports are posted, not called, so the main queue is pumped until four arrive or five seconds
  // pass. Each request is awaited before the next, so the report order follows the request order.
  // Paths in the reports are file-system paths under folder_, not the request paths.
  ASSERT_TRUE(mainQueue()->runUntil([&] { return recorder->events.size() == 4; }, std::chrono::seconds(5)));
  EXPECT_TRUE(recorder->onMain);
  using Kind = UploadServerEvent::Kind;
  EXPECT_EQ(recorder->events[0].kind, Kind::upload);
  EXPECT_EQ(recorder->events[0].path, folder_ / "a.jpg");
  EXPECT_EQ(recorder->events[1].kind, Kind::createDirectory);
  EXPECT_EQ(recorder->events[2].kind, Kind::move);
  EXPECT_EQ(recorder->events[2].toPath, folder_ / "F" / "a.jpg");
  EXPECT_EQ(recorder->events[3].kind, Kind::remove);
}

// Each round binds a fresh system-chosen port. After stop, serverURL is empty, port() is 0, and
// the client gets status 0 because nothing answers on the old port.
TEST_F(UploadServerTest, StartsAndStopsAnyNumberOfTimes) {
  for (int round = 0; round < 3; ++round) {
    start();
    EXPECT_EQ(server_->serverURL(), "http://localhost:" + std::to_string(port_));
    EXPECT_EQ(get("/list?path=/").status, 200);
    const auto stoppedPort = port_;
    server_->stop();
    EXPECT_FALSE(server_->serverURL().has_value());
    EXPECT_EQ(server_->port(), 0);
    EXPECT_EQ(get("/list?path=/").status, 0) << "port " << stoppedPort;
  }
}

// The empty TempDir as page folder has no index.html, so create yields no server.
TEST(UploadServerCreate, YieldsNothingWithoutAPageFolder) {
  testing::ScopedHome home;
  testing::TempDir empty;
  EXPECT_EQ(UploadServer::create(home.path() / "Documents", empty.path()), nullptr);
}

// ---- Access code ----

class AccessCodeTest : public UploadServerTest {
 protected:
  // clock_ lets the lockout tests move time forward by AccessGate::kLockout instead of sleeping.
  void SetUp() override {
    UploadServerTest::SetUp();
    server_->setAccessCodeRequired(true);
  }
  TestClock clock_;
};

// A generated code is six characters long. The page-folder assets need no code, but every endpoint
// does, and the refused create leaves no X behind.
TEST_F(AccessCodeTest, EveryEndpointWantsTheCodeOnce) {
  start();
  const std::string code = server_->accessCode();
  ASSERT_EQ(code.size(), 6u);

  const struct {
    const char* description;
    HttpCall call;
    int status;
  } kCases[] = {
      {"list without code", {"GET", "/list?path=/", {}, ""}, 401},
      {"download without code", {"GET", "/download?path=/a", {}, ""}, 401},
      {"create without code", {"POST", "/create", {}, "path=%2FX"}, 401},
      {"page folder stays open", {"GET", "/style.css", {}, ""}, 200},
      {"list with the header", {"GET", "/list?path=/", {{"X-Access-Code", code}}, ""}, 200},
      {"list with a forged cookie", {"GET", "/list?path=/", {{"Cookie", "ferrypic_session=00"}}, ""}, 401},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(testing::send(port_, c.call).status, c.status);
  }
  EXPECT_FALSE(fs::exists(folder_ / "X"));

  // Without proof, the root page answers 401 with a form that has a "code" field.
  const HttpAnswer prompt = get("/");
  EXPECT_EQ(prompt.status, 401);
  EXPECT_NE(prompt.body.find("name=\"code\""), std::string::npos);

  // The right code in the query gives a 303 redirect plus an HttpOnly, SameSite=Strict cookie. The
  // name=value part before the first ';' is the session, and it is accepted even behind another
  // cookie.
  const HttpAnswer proven = get("/?code=" + code);
  EXPECT_EQ(proven.status, 303);
  const std::string cookie = proven.header("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  const std::string session = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(get("/", {{"Cookie", session}}).status, 200);
  EXPECT_EQ(get("/list?path=/", {{"Cookie", "other=1; " + session}}).status, 200);
}

// The fixed code "246810" is used by start instead of a random one, yet rotation still replaces
// it.
TEST_F(AccessCodeTest, WrongCodesAreLockedOutThenTheCodeRotates) {
  struct Recorder : UploadServerObserver {
    std::vector<std::string> codes;
    void uploadServerDidReport(const UploadServerEvent& event) override {
      if (event.kind == UploadServerEvent::Kind::accessCodeChanged) codes.push_back(event.accessCode);
    }
  };
  auto recorder = std::make_shared<Recorder>();
  server_->setObserver(recorder);
  server_->setFixedAccessCode("246810");
  start();
  const std::string code = server_->accessCode();
  EXPECT_EQ(code, "246810");
  const auto attempt = [&](const std::string& guess) {
    return get("/list?path=/", {{"X-Access-Code", guess}}).status;
  };
  // Four failures and then a success reset the run, so the lockout only comes after five failures
  // in a row, and it refuses even the right code with 429.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt("000000"), 401);
  EXPECT_EQ(attempt(code), 200);  // right before the lockout: it resets the run of failures
  for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt("000000"), 401);
  EXPECT_EQ(attempt(code), 429);  // locked out, even with the right code
  clock_.advance(AccessGate::kLockout);
  EXPECT_EQ(attempt(code), 200);
  // One more wrong code makes ten: the code is replaced.
  EXPECT_EQ(attempt("000000"), 401);
  clock_.advance(AccessGate::kLockout);
  // After the rotation, the old code is refused with 401 and the new one accepted.
  EXPECT_EQ(attempt(code), 401);
  const std::string rotated = server_->accessCode();
  EXPECT_NE(rotated, code);
  EXPECT_EQ(attempt(rotated), 200);
  // The change report is posted to the main queue, so it is drained before checking for exactly
  // one report carrying the new code.
  mainQueue()->runUntilIdle();
  ASSERT_EQ(recorder->codes.size(), 1u);
  EXPECT_EQ(recorder->codes[0], rotated);
}

}  // namespace
}  // namespace ferrypic
