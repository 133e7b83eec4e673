// Writes the fuzzers' starting corpus: real files made by the fixture tools and hand-laid variants
// (HEIF grids and idat, QuickTime boxes of every size form), one folder per fuzzer.
// Usage: metadata_fuzz_seeds DIR

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "library/metadata/testing/byte_builders.h"
#include "library/metadata/testing/media_fixtures.h"

namespace fs = std::filesystem;
using namespace ferrypic::metadata::testing;  // NOLINT
namespace fixtures = ferrypic::testing;

namespace {

// Creates the fuzzer's folder if needed and writes the bytes unchanged in binary mode.
void put(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// Prints a fixture tool's error message to stderr and passes the status through as a bool.
bool made(const ferrypic::Status& status) {
  if (!status.ok()) std::fprintf(stderr, "%s\n", status.error().localizedDescription.c_str());
  return status.ok();
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong argument count exits with 2, and a failed fixture exits with 1.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const fs::path dir = argv[1];
  const std::string id = "6E1F3B2A-0C7D-4F9E-8A21-5B9C3D7E1F02";
  fixtures::ImageFixture image;
  image.contentIdentifier = id;
  image.customRendered = 3;
  image.lensModel = "front";
  image.userComment = "Screenshot";
  image.width = 64;
  image.height = 64;
  // && stops at the first failed fixture, so later files are not written.
  bool ok = made(fixtures::makeJpeg(dir / "jpeg/real.jpg", image)) &&
            made(fixtures::makePng(dir / "png/real.png", image)) &&
            made(fixtures::makeHeic(dir / "heif/real.heic", image)) &&
            made(fixtures::makeTiff(dir / "tiff/real.tif", image)) &&
            made(fixtures::makeMovie(dir / "quicktime/real.mov", {.contentIdentifier = id})) &&
            made(fixtures::makeMovie(dir / "quicktime/fast.mp4",
                                     {.contentIdentifier = id, .faststart = true}));
  if (!ok) return 1;

  for (bool little : {false, true}) {
    TiffBuilder t(little);
    // The note's builder uses the opposite order, so each seed mixes the block's order with a
    // different one for the note.
    TiffBuilder n(!little);
    std::string tiff =
        t.tiff({t.shorts(0xA401, {6}), t.ascii(0xA434, "front"), t.rationals(0x829A, {{1, 60}}),
                t.bytes(0x9286, std::string("UNICODE\0", 8) + t.u16('H') + t.u16('i')),
                t.bytes(0x927C, n.appleNote({n.longs(1, {14}), n.ascii(17, id)}))});
    const std::string suffix = little ? "-ii" : "-mm";
    put(dir / ("tiff/built" + suffix + ".tif"), tiff);
    put(dir / ("jpeg/built" + suffix + ".jpg"), jpegWithExif(tiff));
    put(dir / ("png/built" + suffix + ".png"), pngWithExif(tiff));
    // Thirty-two filler bytes as the hvc1 item's data.
    const std::string hvc(32, '\x77');
    // A grid item, an hvc1 item, and an Exif item holding the built TIFF, joined by dimg and cdsc
    // references.
    put(dir / ("heif/grid" + suffix + ".heic"),
        heif(1, {{1, "grid", "\0\0\1\1"}, {2, "hvc1", hvc}, {3, "Exif", exifItemData(tiff)}},
             {{"dimg", 1, {2}}, {"cdsc", 3, {1}}}));
    put(dir / ("heif/idat" + suffix + ".heic"),
        heif(1, {{1, "hvc1", hvc}, {2, "Exif", exifItemData(tiff), 1, 2}}, {{"cdsc", 2, {1}}}));
  }
  // An ftyp box with the "qt  " brand, written in front of the udta variant.
  const std::string ftyp = box("ftyp", "qt  " + b32(0) + "qt  ");
  // A wide box, an mdat using the 64-bit size form, and the identifier in moov's meta.
  put(dir / "quicktime/built-meta.mov",
      box("wide", "") + box64("mdat", "xx") + box("moov", mvhd() + qtIdentifierMeta(id)));
  // The moov box uses the size form that runs to the end of the file, with the identifier inside
  // udta.
  put(dir / "quicktime/built-udta.mov",
      ftyp + box("mdat", "xx") + boxToEnd("moov", box("udta", qtIdentifierMeta(id, true))));
  return 0;
}
