#include "platform/photos/media_check.h"

#include <mutex>

#include <vips/vips.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace ferrypic {
namespace {

void initVips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("ferrypic")) vips_error_clear();
  });
}

// The first line of libvips' error buffer, which is per thread.
std::string vipsErrorLine() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (auto newline = text.find('\n'); newline != std::string::npos) text.resize(newline);
  return text;
}

}  // namespace

Status checkImageFile(const std::filesystem::path& file, const std::string& name) {
  initVips();
  const std::string refused = "The file \"" + name + "\" is not an image that can be read";
  const char* loader = vips_foreign_find_load(file.c_str());
  if (!loader) {
    vips_error_clear();
    return Error{refused + ".", 0};
  }
  // The loader is built directly, outside libvips' operation cache, which would otherwise keep
  // the file open under a name that the change is about to rename.
  VipsOperation* operation = vips_operation_new(loader);
  if (!operation) return Error{refused + ": " + vipsErrorLine() + ".", 0};
  vips_object_set(VIPS_OBJECT(operation), "filename", file.c_str(), nullptr);
  // Building a loader reads the header only; pixels would be decoded on first use.
  int failed = vips_object_build(VIPS_OBJECT(operation));
  std::string why = failed ? vipsErrorLine() : std::string();
  vips_object_unref_outputs(VIPS_OBJECT(operation));
  g_object_unref(operation);
  if (failed) return Error{refused + (why.empty() ? "." : ": " + why + "."), 0};
  return Ok{};
}

Status checkVideoFile(const std::filesystem::path& file, const std::string& name) {
  AVFormatContext* context = nullptr;
  int rc = avformat_open_input(&context, file.c_str(), nullptr, nullptr);
  if (rc < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, text, sizeof text);
    return Error{"The file \"" + name + "\" is not a movie that can be read: " + text + ".", 0};
  }
  // A still image opens too, through the demuxers that read pictures as one-frame streams.
  const std::string format = context->iformat->name;
  if (format == "image2" || format.ends_with("_pipe")) {
    avformat_close_input(&context);
    return Error{"The file \"" + name + "\" is not a movie that can be read: it is an image.", 0};
  }
  auto hasVideo = [context] {
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      const AVStream* stream = context->streams[i];
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
          !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        return true;
      }
    }
    return false;
  };
  // QuickTime and MP4 list their streams in the header; only formats without one (MPEG-TS) need
  // the slower probe of their first packets.
  bool found = hasVideo();
  if (!found && avformat_find_stream_info(context, nullptr) >= 0) found = hasVideo();
  avformat_close_input(&context);
  if (!found) return Error{"The file \"" + name + "\" has no video stream.", 0};
  return Ok{};
}

}  // namespace ferrypic
