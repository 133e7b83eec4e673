// Sends one multipart upload of a given size to 127.0.0.1:<port>/upload, the bytes made on the
// fly from one buffer (no disk read on the client side), and prints the seconds it took from
// the first byte sent to the answer.
//
// Usage: upload_client PORT BYTES [NAME]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Loops because send may take only part of the buffer, and each pass advances past the n bytes
// taken. MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE, and an error
// or a zero return gives false.
bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Exits with 2 on missing arguments, and with 1 when connecting fails or the answer is not a 200,
// printing its first line.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "Usage: upload_client PORT BYTES [NAME]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const unsigned long long size = std::strtoull(argv[2], nullptr, 10);
  const std::string name = argc > 3 ? argv[3] : "bench.bin";
  const std::string boundary = "benchBoundary4b8f1e2a";
  const std::string head = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\n/\r\n--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"" + name +
                           "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  const std::string tail = "\r\n--" + boundary + "--\r\n";
  // Content-Length counts only the multipart body: head, the BYTES payload and tail, so for BYTES
  // 0 it is head.size() + tail.size(). The head goes out in the same send as the headers.
  const std::string request = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=" +
                              boundary + "\r\nContent-Length: " +
                              std::to_string(head.size() + size + tail.size()) + "\r\n\r\n" + head;

  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    return 1;
  }
  // One 1 MiB buffer is filled from its index and sent again and again, so memory stays fixed
  // whatever BYTES is.
  std::vector<char> chunk(1 << 20);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 131) ^ (i >> 9));

  // The clock starts after connect and after the buffer fill, so only sending and the wait for the
  // answer are timed.
  const auto start = std::chrono::steady_clock::now();
  bool ok = sendAll(fd, request.data(), request.size());
  // Each pass sends min(1 MiB, what is left), so 2.5 MiB goes as 1, 1 and 0.5 MiB. A failed send
  // stops the loop and skips the tail.
  for (unsigned long long sent = 0; ok && sent < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<unsigned long long>(chunk.size(), size - sent));
    ok = sendAll(fd, chunk.data(), n);
    sent += n;
  }
  ok = ok && sendAll(fd, tail.data(), tail.size());
  std::string answer;
  char buffer[4096];
  // The loop below reads until the peer closes the connection or recv fails, so the time covers
  // the whole answer.
  ssize_t n = 0;
  while (ok && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(fd);
  // An answer shorter than the 12 bytes compared, an empty one included, fails this check.
  if (answer.compare(0, 12, "HTTP/1.1 200") != 0) {
    std::fprintf(stderr, "upload failed: %s\n", answer.substr(0, answer.find("\r\n")).c_str());
    return 1;
  }
  std::printf("%.3f\n", seconds);
  return 0;
}
