// Many clients at once against the real server on loopback: big uploads side by side with a
// thousand small ones, some clients cut off midway. Every completed file must arrive byte for
// byte under a name of its own; nothing partial and no temporary file may remain.
//
// FERRYPIC_LOAD_MB sets the size of each big upload (default 256 MB; about 3 GB pass through the
// home's tmp/ and Documents/).

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dispatch/queue.h"
#include "platform/files/file_manager.h"
#include "platform/testing/temp_dir.h"
#include "wifi/http_test_client.h"
#include "wifi/upload_server.h"

namespace ferrypic {
namespace {

namespace fs = std::filesystem;

// Deterministic content: byte i of stream `stream`.
void fillContent(std::uint32_t stream, std::uint64_t offset, char* out, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint64_t x = (offset + i) * 2654435761u + stream * 40503u;
    out[i] = static_cast<char>((x >> 13) ^ (x >> 5));
  }
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Streams one upload of `size` bytes of stream `stream`, generated on the fly. With `cutAt`, the
// client closes the connection after that many content bytes. Returns the HTTP status (0 when
// cut off or failed).
int streamUpload(std::uint16_t port, const std::string& name, std::uint32_t stream, std::uint64_t size,
                 std::optional<std::uint64_t> cutAt = std::nullopt) {
  const std::string boundary = "loadBoundary" + std::to_string(stream);
  const std::string head = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\n/\r\n--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"" + name +
                           "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  const int fd = testing::connectLoopback(port);
  if (fd < 0) return 0;
  const std::string request = "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=" +
                              boundary + "\r\nContent-Length: " +
                              std::to_string(head.size() + size + tail.size()) + "\r\n\r\n" + head;
  bool ok = sendAll(fd, request);
  std::vector<char> chunk(256 * 1024);
  const std::uint64_t limit = cutAt ? *cutAt : size;
  for (std::uint64_t offset = 0; ok && offset < limit; offset += chunk.size()) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), limit - offset));
    fillContent(stream, offset, chunk.data(), n);
    ok = sendAll(fd, std::string_view(chunk.data(), n));
  }
  if (cutAt) {
    ::close(fd);
    return 0;
  }
  ok = ok && sendAll(fd, tail);
  std::string answer;
  char buffer[4096];
  ssize_t n = 0;
  while (ok && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer.size() > 12 ? std::atoi(answer.substr(9, 3).c_str()) : 0;
}

bool fileHasContent(const fs::path& path, std::uint32_t stream, std::uint64_t size) {
  std::ifstream file(path, std::ios::binary);
  if (!file || fs::file_size(path) != size) return false;
  std::vector<char> expected(256 * 1024), actual(256 * 1024);
  for (std::uint64_t offset = 0; offset < size; offset += expected.size()) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(expected.size(), size - offset));
    fillContent(stream, offset, expected.data(), n);
    file.read(actual.data(), static_cast<std::streamsize>(n));
    if (!std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(n), actual.begin())) {
      return false;
    }
  }
  return true;
}

TEST(UploadLoadTest, ConcurrentBigAndSmallUploadsWithClientsCutOff) {
  testing::ScopedHome home;
  const fs::path folder =
      FileManager::defaultManager().urlsForDirectory(SearchPathDirectory::documentDirectory).front();
  const fs::path tmp =
      FileManager::defaultManager().urlsForDirectory(SearchPathDirectory::temporaryDirectory).front();
  auto server = UploadServer::create(folder);
  ASSERT_NE(server, nullptr);
  server->setAccessCodeRequired(false);
  http::ServerOptions options;
  options.port = 0;
  options.loopbackOnly = true;
  options.threads = 4;
  options.maxConnections = 128;
  ASSERT_TRUE(server->startWithOptions(options).ok());
  const auto port = server->port();

  const char* sizeText = std::getenv("FERRYPIC_LOAD_MB");
  const std::uint64_t bigSize = (sizeText ? std::strtoull(sizeText, nullptr, 10) : 256) * 1024 * 1024;
  constexpr int kBig = 8;
  constexpr int kSmall = 1000;
  constexpr int kSmallClients = 8;
  constexpr int kCut = 4;

  std::vector<std::thread> threads;
  std::vector<int> bigStatus(kBig, 0);
  for (int i = 0; i < kBig; ++i) {
    threads.emplace_back([&, i] { bigStatus[i] = streamUpload(port, "big.mov", 1000 + i, bigSize); });
  }
  for (int i = 0; i < kCut; ++i) {
    threads.emplace_back([&, i] { streamUpload(port, "cut.mov", 5000 + i, bigSize, bigSize / 2); });
  }
  std::atomic<int> nextSmall{0};
  std::atomic<int> smallFailures{0};
  for (int c = 0; c < kSmallClients; ++c) {
    threads.emplace_back([&] {
      for (int i = nextSmall++; i < kSmall; i = nextSmall++) {
        // Ten names shared by a hundred uploads each: the server must number them apart.
        const std::string name = "small" + std::to_string(i % 10) + ".jpg";
        if (streamUpload(port, name, static_cast<std::uint32_t>(i), 1000 + i) != 200) ++smallFailures;
      }
    });
  }
  for (auto& thread : threads) thread.join();

  for (int i = 0; i < kBig; ++i) EXPECT_EQ(bigStatus[i], 200) << i;
  EXPECT_EQ(smallFailures.load(), 0);

  // Every stored file must be exactly one of the uploads, each upload stored once.
  std::set<std::uint32_t> bigSeen;
  std::set<int> smallSeen;
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    ++entries;
    const std::string name = entry.path().filename();
    const auto size = fs::file_size(entry.path());
    if (name.rfind("big", 0) == 0) {
      for (std::uint32_t stream = 1000; stream < 1000 + kBig; ++stream) {
        if (!bigSeen.count(stream) && size == bigSize && fileHasContent(entry.path(), stream, bigSize)) {
          bigSeen.insert(stream);
          break;
        }
      }
    } else if (name.rfind("small", 0) == 0 && size >= 1000) {
      const int i = static_cast<int>(size - 1000);
      if (fileHasContent(entry.path(), static_cast<std::uint32_t>(i), size)) smallSeen.insert(i);
    } else {
      ADD_FAILURE() << "unexpected " << name;
    }
  }
  EXPECT_EQ(bigSeen.size(), static_cast<std::size_t>(kBig));
  EXPECT_EQ(smallSeen.size(), static_cast<std::size_t>(kSmall));
  EXPECT_EQ(entries, static_cast<std::size_t>(kBig + kSmall));

  // The cut-off uploads are dropped when the server reads their end; poll, bounded, for that.
  for (int i = 0; i < 1000 && !fs::is_empty(tmp); ++i) ::usleep(10000);
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_EQ(testing::send(port, {"GET", "/list?path=/", {}, ""}).status, 200);
  server->stop();
  mainQueue()->discardAll();
}

}  // namespace
}  // namespace ferrypic
