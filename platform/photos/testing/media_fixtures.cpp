/*
 * Builds the photo library's test media from two base files that ffmpeg renders once per process
 * from its synthetic test source, cached in static strings. makeImage and makeMovie copy the
 * cached bytes and append padding made from the tag, so only the first call of each kind starts
 * ffmpeg and later files cost a single write. Image padding follows the JPEG bytes directly, while
 * movie padding is wrapped in a box whose four-byte big-endian size counts its own eight-byte
 * header. makeSoundOnlyMovie runs ffmpeg on every call.
 */
#include "platform/photos/testing/media_fixtures.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "platform/testing/process.h"
#include "platform/testing/temp_dir.h"

namespace ferrypic::testing {
namespace {

namespace fs = std::filesystem;

void ffmpeg(std::vector<std::string> args) {
  // -y overwrites an existing output, and -nostdin keeps ffmpeg from reading the terminal.
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
  ProcessResult result = runProcess(args);
  if (result.status != 0) throw std::runtime_error("ffmpeg failed: " + result.err);
}

// Made once per process, kept until exit.
const fs::path& fixtureFolder() {
  static TempDir* folder = new TempDir;
  return folder->path();
}

const std::string& baseImage() {
  static std::once_flag once;
  static std::string bytes;
  // call_once makes concurrent first callers wait; if ffmpeg throws, the flag stays unset and the
  // next call tries again.
  std::call_once(once, [] {
    fs::path file = fixtureFolder() / "base.jpg";
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", file.string()});
    bytes = readAll(file);
  });
  return bytes;
}

const std::string& baseMovie() {
  static std::once_flag once;
  static std::string bytes;
  std::call_once(once, [] {
    fs::path file = fixtureFolder() / "base.mov";
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "0.5", "-c:v", "mpeg4",
            "-movflags", "+faststart", file.string()});
    bytes = readAll(file);
  });
  return bytes;
}

std::string padding(const std::string& tag, std::size_t size) {
  std::string text = "ferrypic-fixture:" + tag + ";";
  std::string out = text;
  while (out.size() < size) out += text;
  return out;
}

void writeBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

void makeImage(const fs::path& path, const std::string& tag, std::size_t size) {
  const std::string& base = baseImage();
  // A 2000-byte base with size 300000 gets at least 298000 bytes of padding.
  writeBytes(path, base + padding(tag, size > base.size() ? size - base.size() : 0));
}

void makeMovie(const fs::path& path, const std::string& tag, std::size_t size) {
  const std::string& base = baseMovie();
  // Eight bytes are held back for the box header, so the file still reaches size.
  std::string body = padding(tag, size > base.size() + 8 ? size - base.size() - 8 : 0);
  std::uint32_t boxSize = static_cast<std::uint32_t>(body.size() + 8);
  std::string box = {static_cast<char>(boxSize >> 24), static_cast<char>(boxSize >> 16),
                     static_cast<char>(boxSize >> 8), static_cast<char>(boxSize)};
  writeBytes(path, base + box + "free" + body);
}

void makeSoundOnlyMovie(const fs::path& path) {
  fs::create_directories(path.parent_path());
  ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.5", "-c:a", "aac", path.string()});
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace ferrypic::testing
