/*
 * Makes image and movie fixture files by running ffmpeg, exiftool and heif-enc in a process-wide
 * temporary workspace. Built bytes are kept in a map, so equal requests reuse them. makeCached is
 * the one path for both kinds: it keys the build on the fixture's fields and the identifier, holds
 * the cache mutex while building, and writes a copy to the requested path. Long identifiers are
 * built as a same-length placeholder and patched into each copy, and PNG copies then get their
 * checksums redone.
 */
#include "library/metadata/testing/media_fixtures.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/testing/process.h"
#include "platform/testing/temp_dir.h"

namespace ferrypic::testing {
namespace {

namespace fs = std::filesystem;

// Identifiers at least this long are written as a placeholder and patched into each copy.
constexpr size_t kPlaceholderMinimum = 8;

// Repeats the pattern to the exact length: 22 gives "FerrypicPlaceholderFer". The equal length
// keeps every offset and size in the built file valid when the real identifier replaces it.
std::string placeholder(size_t length) {
  static constexpr std::string_view kPattern = "FerrypicPlaceholder";
  std::string text(length, ' ');
  for (size_t i = 0; i < length; ++i) text[i] = kPattern[i % kPattern.size()];
  return text;
}

// CRC-32 as PNG uses it: reflected polynomial 0xEDB88320, a register that starts at all ones and
// is inverted at the end. The table is built once, on first use.
uint32_t crc32(const char* data, size_t size) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i)
    c = table[(c ^ static_cast<uint8_t>(data[i])) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t be32(const std::string& s, size_t at) {
  return (uint32_t{static_cast<uint8_t>(s[at])} << 24) |
         (uint32_t{static_cast<uint8_t>(s[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[at + 2])} << 8) |
         uint32_t{static_cast<uint8_t>(s[at + 3])};
}

// A patched PNG chunk needs its checksum again, or readers reject it.
void fixPngChecksums(std::string& png) {
  // Chunks start after the 8-byte PNG signature; each one is length, type, data and CRC, so it
  // takes 12 bytes plus its data.
  size_t at = 8;
  while (at + 12 <= png.size()) {
    size_t length = be32(png, at);
    // A length that runs past the file ends the pass and leaves later checksums as they are.
    if (length > png.size() - at - 12) return;
    // The checksum covers the type and the data but not the length field, and it is stored
    // big-endian after the data.
    uint32_t crc = crc32(png.data() + at + 4, length + 4);
    for (int i = 0; i < 4; ++i) png[at + 8 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
    at += 12 + length;
  }
}

Result<std::string> readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{"Cannot read the fixture " + path.string() + "."};
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Status writeAll(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  // A directory that cannot be created shows up below as a failed write, so this error code is not
  // checked.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checked after close, so errors from the final flush count too.
  if (!out) return Error{"Cannot write the fixture " + path.string() + "."};
  return Ok{};
}

Status run(const std::vector<std::string>& argv) {
  ProcessResult result = runProcess(argv);
  if (result.status == 0) return Ok{};
  // For example "exiftool failed (1): " followed by the tool's stderr, with trailing newlines and
  // spaces trimmed.
  std::string line = argv[0] + " failed (" + std::to_string(result.status) + "): " + result.err;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return Error{line};
}

struct Workspace {
  TempDir dir;
  // Atomic, so concurrent fixtures get distinct names f0, f1, and so on in the one directory.
  std::atomic<int> counter{0};
  fs::path next(const std::string& extension) {
    return dir / ("f" + std::to_string(counter++) + "." + extension);
  }
};

Workspace& workspace() {
  static Workspace* space = new Workspace;  // lives until exit; the TempDir is left for the OS
  return *space;
}

std::mutex& cacheMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, std::string>& cache() {
  // Built bytes by key. Like the workspace, the map is never destroyed, and it is touched only
  // under cacheMutex.
  static auto* files = new std::map<std::string, std::string>;
  return *files;
}

enum class ImageKind { jpeg, heic, png, tiff, dng };

const char* kindName(ImageKind kind) {
  switch (kind) {
    case ImageKind::jpeg:
      return "jpg";
    case ImageKind::heic:
      return "heic";
    case ImageKind::png:
      return "png";
    case ImageKind::tiff:
      return "tif";
    case ImageKind::dng:
      return "dng";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

// One frame of ffmpeg's test pattern at the given size; ffmpeg picks the container from the file
// extension.
Status pixels(const fs::path& out, int width, int height) {
  return run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
              "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=1",
              "-frames:v", "1", out.string()});
}

// Makes the image with `identifier` standing for the content identifier.
Result<std::string> buildImage(ImageKind kind, const ImageFixture& image,
                               const std::optional<std::string>& identifier) {
  Workspace& space = workspace();
  fs::path file;
  switch (kind) {
    case ImageKind::jpeg:
    case ImageKind::png:
    case ImageKind::tiff:
      file = space.next(kindName(kind));
      if (Status s = pixels(file, image.width, image.height); !s) return s.error();
      break;
    case ImageKind::dng: {
      // A DNG is a TIFF that says so; exiftool only writes files whose name matches their kind.
      file = space.next("tif");
      if (Status s = pixels(file, image.width, image.height); !s) return s.error();
      if (Status s = run({"exiftool", "-q", "-m", "-overwrite_original", "-DNGVersion=1.4.0.0",
                          file.string()});
          !s)
        return s.error();
      break;
    }
    case ImageKind::heic: {
      fs::path png = space.next("png");
      if (Status s = pixels(png, image.width, image.height); !s) return s.error();
      file = space.next("heic");
      if (Status s = run({"heif-enc", "-q", "30", "-o", file.string(), png.string()}); !s)
        return s.error();
      break;
    }
  }

  std::vector<std::string> args = {"exiftool", "-q", "-m", "-overwrite_original"};
  // A maker note is written when there is an identifier or the fixture asks for one; without an
  // identifier it holds only the version entry.
  if (identifier || image.makerNote) {
    fs::path note = space.next("bin");
    if (Status s = writeAll(note, appleMakerNote(identifier)); !s) return s.error();
    args.push_back("-Make=Apple");
    args.push_back("-Model=iPhone");
    args.push_back("-MakerNotes<=" + note.string());
  }
  if (image.customRendered)
    args.push_back("-CustomRendered#=" + std::to_string(*image.customRendered));
  if (image.lensModel) args.push_back("-LensModel=" + *image.lensModel);
  if (image.userComment) args.push_back("-UserComment=" + *image.userComment);
  if (image.dateTimeOriginal) args.push_back("-DateTimeOriginal=" + *image.dateTimeOriginal);
  for (const std::string& arg : image.exiftoolArgs) args.push_back("-" + arg);
  // More than the four base arguments means some tag is to be written; otherwise the tool's output
  // is used unchanged.
  if (args.size() > 4) {
    args.push_back(file.string());
    if (Status s = run(args); !s) return s.error();
  }
  return readAll(file);
}

Result<std::string> buildMovie(const std::string& extension, const MovieFixture& movie,
                               const std::optional<std::string>& identifier) {
  fs::path file = workspace().next(extension);
  // use_metadata_tags lets ffmpeg store arbitrary keys such as the identifier as QuickTime
  // metadata, and faststart moves moov ahead of mdat.
  std::vector<std::string> args = {
      "ffmpeg",
      "-nostdin",
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "testsrc=size=" + std::to_string(movie.width) + "x" + std::to_string(movie.height) +
          ":rate=10",
      "-t",
      std::to_string(movie.seconds),
      "-c:v",
      "mpeg4",
      "-pix_fmt",
      "yuv420p",
      "-movflags",
      movie.faststart ? "use_metadata_tags+faststart" : "use_metadata_tags"};
  if (identifier) {
    args.push_back("-metadata");
    args.push_back("com.apple.quicktime.content.identifier=" + *identifier);
  }
  args.push_back(file.string());
  if (Status s = run(args); !s) return s.error();
  return readAll(file);
}

// Builds through the cache: `build(identifier)` runs once per distinct `key`, with a placeholder
// for long identifiers that each copy then replaces.
template <typename Build>
Status makeCached(const fs::path& path, std::string key,
                  const std::optional<std::string>& identifier, bool isPng, Build build) {
  std::optional<std::string> stand = identifier;
  // Key suffixes are "|P36" for a 36-character identifier built from a placeholder, "|I<id>" for a
  // short one and "|-" for none. Builds are therefore shared only where the bytes would match.
  if (identifier && identifier->size() >= kPlaceholderMinimum) {
    stand = placeholder(identifier->size());
    key += "|P" + std::to_string(identifier->size());
  } else {
    key += identifier ? "|I" + *identifier : "|-";
  }

  std::string bytes;
  {
    // The lock is held across the build, so two threads asking for the same key build it once, and
    // builds run one at a time.
    std::lock_guard lock(cacheMutex());
    auto found = cache().find(key);
    if (found == cache().end()) {
      Result<std::string> built = build(stand);
      if (!built) return built.error();
      found = cache().emplace(key, std::move(*built)).first;
    }
    // A copy, so patching below leaves the cached bytes untouched.
    bytes = found->second;
  }

  if (stand != identifier) {
    size_t at = bytes.find(*stand);
    // Patching needs exactly one occurrence; with none or with a second one, the replacement would
    // miss or hit the wrong bytes.
    if (at == std::string::npos || bytes.find(*stand, at + 1) != std::string::npos) {
      // The placeholder is not unique in this file: make this one directly.
      std::lock_guard lock(cacheMutex());
      Result<std::string> built = build(identifier);
      if (!built) return built.error();
      return writeAll(path, *built);
    }
    bytes.replace(at, stand->size(), *identifier);
    if (isPng) fixPngChecksums(bytes);
  }
  return writeAll(path, bytes);
}

std::string imageKey(ImageKind kind, const ImageFixture& image) {
  std::ostringstream key;
  // The identifier is left out here because makeCached appends it. The has_value flags keep an
  // absent field apart from an empty one. A plain 64x48 JPEG gives "jpg|64x48|0|-1|0:|0:|".
  key << kindName(kind) << '|' << image.width << 'x' << image.height << '|' << image.makerNote
      << '|' << image.customRendered.value_or(-1) << '|' << image.lensModel.has_value() << ':'
      << image.lensModel.value_or("") << '|' << image.userComment.has_value() << ':'
      << image.userComment.value_or("") << '|' << image.dateTimeOriginal.value_or("");
  for (const std::string& arg : image.exiftoolArgs) key << '|' << arg;
  return key.str();
}

Status makeImage(ImageKind kind, const fs::path& path, const ImageFixture& image) {
  return makeCached(path, imageKey(kind, image), image.contentIdentifier, kind == ImageKind::png,
                    [&](const std::optional<std::string>& identifier) {
                      return buildImage(kind, image, identifier);
                    });
}

std::string lowerExtension(const fs::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

}  // namespace

Status makeJpeg(const fs::path& path, const ImageFixture& image) {
  return makeImage(ImageKind::jpeg, path, image);
}

Status makeHeic(const fs::path& path, const ImageFixture& image) {
  return makeImage(ImageKind::heic, path, image);
}

Status makePng(const fs::path& path, const ImageFixture& image) {
  return makeImage(ImageKind::png, path, image);
}

Status makeTiff(const fs::path& path, const ImageFixture& image) {
  // A .dng name, in any letter case, selects a DNG; every other name gives a plain TIFF.
  return makeImage(lowerExtension(path) == "dng" ? ImageKind::dng : ImageKind::tiff, path, image);
}

Status makeMovie(const fs::path& path, const MovieFixture& movie) {
  std::string extension = lowerExtension(path);
  // A path with no extension defaults to a QuickTime .mov.
  if (extension.empty()) extension = "mov";
  std::ostringstream key;
  // For example "movie|mov|2|1|64x48" for two seconds with faststart; makeCached appends the
  // identifier.
  key << "movie|" << extension << '|' << movie.seconds << '|' << movie.faststart << '|'
      << movie.width << 'x' << movie.height;
  return makeCached(path, key.str(), movie.contentIdentifier, false,
                    [&](const std::optional<std::string>& identifier) {
                      return buildMovie(extension, movie, identifier);
                    });
}

std::string appleMakerNote(const std::optional<std::string>& contentIdentifier) {
  // The note is "Apple iOS", a NUL, version 1 and "MM", 14 bytes in all, then one big-endian IFD
  // whose offsets count from the note's first byte.
  std::string note = std::string("Apple iOS", 9) + '\0';
  auto put16 = [&](uint32_t v) {
    note.push_back(static_cast<char>(v >> 8));
    note.push_back(static_cast<char>(v));
  };
  auto put32 = [&](uint32_t v) {
    put16(v >> 16);
    put16(v & 0xFFFF);
  };
  put16(1);  // maker note version
  note += "MM";
  const uint32_t entries = contentIdentifier ? 2 : 1;
  // Where out-of-line text goes: after the 14-byte prefix, the entry count, 12 bytes per entry and
  // the next-IFD link. With an identifier that is 14 + 2 + 24 + 4 = 44.
  const uint32_t dataStart = static_cast<uint32_t>(note.size() + 2 + entries * 12 + 4);
  put16(entries);
  put16(1);  // tag 1: SLONG, the note's version
  put16(9);
  put32(1);
  put32(14);
  // ASCII of up to four bytes (with its NUL) sits in the entry itself, longer text after the IFD.
  const bool inline_ = contentIdentifier && contentIdentifier->size() + 1 <= 4;
  if (contentIdentifier) {
    put16(17);  // tag 17: ASCII, the content identifier
    put16(2);
    put32(static_cast<uint32_t>(contentIdentifier->size() + 1));
    if (inline_) {
      std::string value = *contentIdentifier;
      value.resize(4, '\0');
      note += value;
    } else {
      put32(dataStart);
    }
  }
  put32(0);  // no next IFD
  if (contentIdentifier && !inline_) {
    note += *contentIdentifier;
    note.push_back('\0');
  }
  return note;
}

std::vector<std::string> missingFixtureTools() {
  std::vector<std::string> missing;
  // The result is empty when all three tools are found.
  for (const char* tool : {"ffmpeg", "exiftool", "heif-enc"})
    if (!haveProgram(tool)) missing.emplace_back(tool);
  return missing;
}

}  // namespace ferrypic::testing
