// Image over libvips. vips reports failures by throwing vips::VError; every entry point catches
// it here and returns it as a value.

#include <glib.h>
#include <vips/vips8>

#include <mutex>
#include <string>
#include <utility>

#include "platform/media/image.h"

namespace ferrypic {

struct Image::Pixels {
  vips::VImage image;
};

namespace {

void silence(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void startVips() {
  static std::once_flag once;
  std::call_once(once, [] {
    VIPS_INIT("ferrypic");
    // Results are keyed by file name in the operation cache: a file replaced under the same name
    // would come back stale, and thumbnails are made once per record anyway.
    vips_cache_set_max(0);
    // Files are worked on in parallel, one per thread; a pool per image would only contend.
    vips_concurrency_set(1);
    // A damaged file is a failed attempt, never a console message.
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                      silence, nullptr);
  });
}

Error vipsError(const std::string& what, const vips::VError& error) {
  std::string text = what + ": " + error.what();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return Error{std::move(text), 0};
}

}  // namespace

Image::Image(std::shared_ptr<Pixels> pixels) : pixels_(std::move(pixels)) {}

Result<Image> Image::thumbnailFromFile(const std::filesystem::path& path, int maxPixelSize) {
  startVips();
  try {
    vips::VImage image = vips::VImage::thumbnail(
        path.c_str(), maxPixelSize,
        vips::VImage::option()->set("height", maxPixelSize)->set("size", VIPS_SIZE_DOWN));
    // Decode now, on this thread, so that a damaged file fails here and not at the write.
    image = image.copy_memory();
    return Image(std::make_shared<Pixels>(Pixels{std::move(image)}));
  } catch (const vips::VError& error) {
    return vipsError("Could not read the image " + path.string(), error);
  }
}

Result<Image> Image::fromRgb(const unsigned char* pixels, int width, int height, int stride) {
  startVips();
  try {
    // Copied, so that the image outlives the caller's buffer.
    VipsImage* copied = vips_image_new_from_memory_copy(
        pixels, static_cast<std::size_t>(stride) * height, stride / 3, height, 3,
        VIPS_FORMAT_UCHAR);
    if (copied == nullptr) throw vips::VError();
    vips::VImage image(copied, vips::STEAL);
    if (stride / 3 != width) image = image.crop(0, 0, width, height).copy_memory();
    image = image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    return Image(std::make_shared<Pixels>(Pixels{std::move(image)}));
  } catch (const vips::VError& error) {
    return vipsError("Could not make an image", error);
  }
}

int Image::width() const { return pixels_->image.width(); }
int Image::height() const { return pixels_->image.height(); }

Result<Image> Image::rotatedClockwise(int degrees) const {
  const int quarter = ((degrees / 90) % 4 + 4) % 4;
  if (quarter == 0) return *this;
  static constexpr VipsAngle kAngles[] = {VIPS_ANGLE_D0, VIPS_ANGLE_D90, VIPS_ANGLE_D180,
                                          VIPS_ANGLE_D270};
  try {
    vips::VImage turned = pixels_->image.rot(kAngles[quarter]).copy_memory();
    return Image(std::make_shared<Pixels>(Pixels{std::move(turned)}));
  } catch (const vips::VError& error) {
    return vipsError("Could not rotate an image", error);
  }
}

Status Image::writeJpeg(const std::filesystem::path& path) const {
  try {
    pixels_->image.jpegsave(path.c_str(), vips::VImage::option()->set("strip", true));
    return Ok{};
  } catch (const vips::VError& error) {
    return vipsError("Could not write " + path.string(), error);
  }
}

}  // namespace ferrypic
