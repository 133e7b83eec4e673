// MovieAsset over FFmpeg 5.1.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/media/movie_asset.h"

namespace ferrypic {

namespace {

// Turns an FFmpeg error code into an Error whose text is the given phrase, a colon and FFmpeg's
// own description of the code; the numeric field of the Error stays 0 and does not carry the
// FFmpeg code.
Error avError(const std::string& what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return Error{what + ": " + text + ".", 0};
}

// FFmpeg's free functions take the pointer's address, so these deleters pass a local copy for
// unique_ptr to release frames and packets.
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Clockwise degrees, a multiple of 90, from the stream's display matrix.
int clockwiseRotation(const AVStream* stream) {
  // The rotation comes from the stream's display-matrix side data; a stream without one is treated
  // as unturned.
  const auto* matrix = reinterpret_cast<const int32_t*>(
      av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
  if (matrix == nullptr) return 0;
  // av_display_rotation_get reports counter-clockwise degrees, so the sign is flipped; a
  // degenerate matrix can give a non-finite angle, which also counts as no rotation.
  const double degrees = -av_display_rotation_get(matrix);
  if (!std::isfinite(degrees)) return 0;
  // Rounds to the nearest quarter turn and folds negatives into 0..3: -90 degrees gives
  // lround(-1.0) = -1, (-1 % 4 + 4) % 4 = 3, so 270.
  return ((static_cast<int>(std::lround(degrees / 90.0)) % 4 + 4) % 4) * 90;
}

}  // namespace

struct MovieAsset::State {
  std::filesystem::path path;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  // Index into format->streams of the chosen video stream; packets of any other stream are never
  // sent to the decoder.
  int streamIndex = -1;

  ~State() {
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }

  // Decodes from the current read position until a frame at or after `target` (in stream time
  // base) appears; keeps the last frame decoded when the movie ends first.
  Result<FramePtr> decodeUntil(int64_t target) {
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    FramePtr last;
    bool draining = false;
    // Pull before push: try to receive a frame; on EAGAIN read and send one more packet; once
    // reading fails, a null packet starts draining so the decoder gives up its buffered frames,
    // ending with AVERROR_EOF.
    for (;;) {
      int received = avcodec_receive_frame(codec, frame.get());
      if (received == 0) {
        const int64_t pts = frame->best_effort_timestamp;
        // The clone holds its own reference to the buffers, so `frame` can be unreffed and reused
        // for the next receive while `last` survives.
        last.reset(av_frame_clone(frame.get()));
        av_frame_unref(frame.get());
        // The first frame at or after the target wins: with target 250 and frames at 200, 240 and
        // 280, the one at 280 is returned. A frame without a timestamp cannot be compared and is
        // returned as soon as it appears.
        if (pts == AV_NOPTS_VALUE || pts >= target) return last;
        continue;
      }
      if (received == AVERROR_EOF) break;
      if (received != AVERROR(EAGAIN)) return avError("Could not decode " + path.string(), received);
      // While draining no packet is left to send, so EAGAIN here ends the loop.
      if (draining) break;
      int read = av_read_frame(format, packet.get());
      if (read < 0) {
        draining = true;
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      if (packet->stream_index == streamIndex) {
        int sent = avcodec_send_packet(codec, packet.get());
        // A damaged packet is skipped; the next one may decode.
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
          av_packet_unref(packet.get());
          return avError("Could not decode " + path.string(), sent);
        }
      }
      av_packet_unref(packet.get());
    }
    // The stream ended before the target, so the last frame decoded is returned.
    if (last) return last;
    return Error{"No frame could be decoded from " + path.string() + ".", 0};
  }
};

MovieAsset::MovieAsset(std::unique_ptr<State> state) : state_(std::move(state)) {}
MovieAsset::MovieAsset(MovieAsset&&) noexcept = default;
MovieAsset& MovieAsset::operator=(MovieAsset&&) noexcept = default;
MovieAsset::~MovieAsset() = default;

Result<MovieAsset> MovieAsset::open(const std::filesystem::path& path) {
  // The log level is a process-wide FFmpeg setting, so this silences FFmpeg for every caller, not
  // only this asset.
  av_log_set_level(AV_LOG_QUIET);
  auto state = std::make_unique<State>();
  state->path = path;
  // On each early return below, the partly built State is destroyed and frees whatever was opened
  // so far.
  int code = avformat_open_input(&state->format, path.c_str(), nullptr, nullptr);
  if (code < 0) return avError("Could not open the movie " + path.string(), code);
  code = avformat_find_stream_info(state->format, nullptr);
  if (code < 0) return avError("Could not read the movie " + path.string(), code);
  const AVCodec* decoder = nullptr;
  // Returns the chosen stream's index, or a negative error, and sets `decoder` to a decoder for
  // that stream.
  code = av_find_best_stream(state->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (code < 0) return avError("No video track in " + path.string(), code);
  state->streamIndex = code;
  state->codec = avcodec_alloc_context3(decoder);
  if (state->codec == nullptr) return Error{"Out of memory.", ENOMEM};
  // The stream's codec parameters must be copied into the context before avcodec_open2 opens it.
  code = avcodec_parameters_to_context(state->codec,
                                       state->format->streams[state->streamIndex]->codecpar);
  if (code < 0) return avError("Could not read the movie " + path.string(), code);
  // Frames are taken one at a time: one decoding thread keeps the pool's cores for other files.
  state->codec->thread_count = 1;
  code = avcodec_open2(state->codec, decoder, nullptr);
  if (code < 0) return avError("Could not decode the movie " + path.string(), code);
  return MovieAsset(std::move(state));
}

double MovieAsset::durationSeconds() const {
  // format->duration counts AV_TIME_BASE units (microseconds): 90500000 gives 90.5 seconds.
  const int64_t duration = state_->format->duration;
  if (duration == AV_NOPTS_VALUE) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(duration) / AV_TIME_BASE;
}

Result<Image> MovieAsset::copyImageAtTime(double seconds, int maxWidth, int maxHeight) {
  State& s = *state_;
  AVStream* stream = s.format->streams[s.streamIndex];
  // Seconds become AV_TIME_BASE units, then the stream's time base: 2.5 s is 2500000 microseconds,
  // and with a time base of 1/90000 becomes 225000.
  int64_t target = av_rescale_q(static_cast<int64_t>(std::llround(seconds * AV_TIME_BASE)),
                                AV_TIME_BASE_Q, stream->time_base);
  // Stream timestamps begin at start_time rather than 0, so the target is shifted to match.
  if (stream->start_time != AV_NOPTS_VALUE) target += stream->start_time;
  // Seek to the key frame at or before the target, then decode forward to it. When seeking is
  // refused (a movie shorter than the target, a stream without an index), decode from the start.
  if (av_seek_frame(s.format, s.streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0) {
    // Seeking backward to the smallest possible timestamp lands at the start of the stream.
    av_seek_frame(s.format, s.streamIndex, std::numeric_limits<int64_t>::min(),
                  AVSEEK_FLAG_BACKWARD);
  }
  // Drops frames the decoder still holds from before the seek, so decodeUntil sees only frames
  // from the new position.
  avcodec_flush_buffers(s.codec);
  auto decoded = s.decodeUntil(target);
  if (!decoded) return decoded.error();
  const AVFrame& frame = *decoded.value();
  if (frame.width <= 0 || frame.height <= 0) {
    return Error{"No frame could be decoded from " + s.path.string() + ".", 0};
  }

  // Display size: the stored size stretched by the pixel aspect, then turned.
  const AVRational aspect = av_guess_sample_aspect_ratio(s.format, stream, decoded.value().get());
  double displayWidth = frame.width;
  // For example, 720x576 stored with a pixel aspect of 16/15 is 768 wide on display.
  if (aspect.num > 0 && aspect.den > 0) displayWidth *= av_q2d(aspect);
  const double displayHeight = frame.height;
  const int rotation = clockwiseRotation(stream);
  // Fitting uses the turned size, but the pixels are scaled in stored orientation and turned
  // afterwards, so width and height below come from the unturned display size.
  const bool sideways = rotation == 90 || rotation == 270;
  const double shownWidth = sideways ? displayHeight : displayWidth;
  const double shownHeight = sideways ? displayWidth : displayHeight;
  // Example: 1920x1080 turned 90 degrees shows as 1080x1920; in 512x512 the scale is min(1, 0.474,
  // 0.2667) = 0.2667, so 512x288 is scaled and turning gives 288x512. The 1.0 keeps small frames
  // from being enlarged.
  const double scale = std::min({1.0, maxWidth / shownWidth, maxHeight / shownHeight});
  // At least one pixel each way, however small the limits.
  const int width = std::max(1, static_cast<int>(std::lround(displayWidth * scale)));
  const int height = std::max(1, static_cast<int>(std::lround(displayHeight * scale)));

  // The scaler converts to packed RGB24 and stretches to the display size in one pass; SWS_AREA
  // averages source pixels when shrinking.
  SwsContext* scaler = sws_getContext(frame.width, frame.height,
                                      static_cast<AVPixelFormat>(frame.format), width, height,
                                      AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr);
  if (scaler == nullptr) {
    return Error{"Could not convert a frame of " + s.path.string() + ".", 0};
  }
  // Rows are packed tightly, 3 bytes per pixel with no padding, matching the stride given to
  // Image::fromRgb.
  const int stride = width * 3;
  std::vector<unsigned char> rgb(static_cast<std::size_t>(stride) * height);
  uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
  int strides[4] = {stride, 0, 0, 0};
  // sws_scale returns the number of output rows written; anything but the full height is treated
  // as failure.
  const int rows = sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, planes, strides);
  sws_freeContext(scaler);
  if (rows != height) return Error{"Could not convert a frame of " + s.path.string() + ".", 0};

  auto image = Image::fromRgb(rgb.data(), width, height, stride);
  if (!image) return image.error();
  // The quarter turn is applied last, to the scaled RGB image.
  return image->rotatedClockwise(rotation);
}

}  // namespace ferrypic
