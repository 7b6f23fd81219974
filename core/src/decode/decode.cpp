#include "decode/decode.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace tamrix::decode {

// ---------------------------------------------------------------------------
// Byte source

ByteSource::ByteSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
  // Normal decoding reads each byte once or twice (probing, stream analysis);
  // badly interleaved containers seek back and forth and may read far more.
  // Anything past this budget is a demuxer going round in circles.
  read_budget_ = std::uint64_t{64} * bytes_.size() + (std::uint64_t{256} << 20);
}

std::size_t ByteSource::read(std::span<std::uint8_t> out) {
  const std::size_t n = std::min(out.size(), bytes_.size() - pos_);
  if (n > 0) std::memcpy(out.data(), bytes_.data() + pos_, n);
  pos_ += n;
  read_total_ += n;
  return n;
}

bool ByteSource::seek(std::uint64_t position) {
  if (position > bytes_.size()) return false;
  pos_ = static_cast<std::size_t>(position);
  return true;
}

namespace {

// ---------------------------------------------------------------------------
// FFmpeg glue

// Containers we open. Playlist and reference formats (hls, concat, dash, image
// sequences ...) are left out: they would make FFmpeg open other files or URLs.
constexpr const char* kAccepted = "wav,w64,mp3,aiff,flac,mov,ogg,caf,aac";

std::string av_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, buf, sizeof buf) < 0) return "error " + std::to_string(code);
  return buf;
}

// Process-wide FFmpeg settings, made once before the first file is opened.
void configure_library_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // FFmpeg logs every damaged frame to stderr; the error texts we return say enough.
    av_log_set_level(AV_LOG_QUIET);
    // Sizes read from a file (a metadata tag, a picture, an index) become allocations
    // before anything checks them against the file's length; the cap refuses the
    // absurd ones at once instead of zeroing gigabytes first.
    av_max_alloc(kMaxLibraryAllocation);
  });
}

int read_packet(void* opaque, std::uint8_t* buf, int size) {
  auto* source = static_cast<ByteSource*>(opaque);
  if (source->over_budget()) return AVERROR_EXIT;
  if (size <= 0) return 0;
  const std::size_t n = source->read({buf, static_cast<std::size_t>(size)});
  return n == 0 ? AVERROR_EOF : static_cast<int>(n);
}

std::int64_t seek_source(void* opaque, std::int64_t offset, int whence) {
  auto* source = static_cast<ByteSource*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return static_cast<std::int64_t>(source->size());
  std::int64_t base = 0;
  switch (whence) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = static_cast<std::int64_t>(source->position());
      break;
    case SEEK_END:
      base = static_cast<std::int64_t>(source->size());
      break;
    default:
      return AVERROR(EINVAL);
  }
  std::int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return AVERROR(EINVAL);
  if (!source->seek(static_cast<std::uint64_t>(target))) return AVERROR(EINVAL);
  return target;
}

int interrupt_when_over_budget(void* opaque) {
  return static_cast<const ByteSource*>(opaque)->over_budget() ? 1 : 0;
}

// Every nested open (playlist entries, external data references ...) is refused:
// the decoder reads the given bytes and nothing else.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

struct IoDeleter {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);  // FFmpeg may have replaced the buffer we gave it
    avio_context_free(&io);
  }
};
struct FormatDeleter {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwrDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
// The channel layouts handed to the converter, released in any case.
struct Layout {
  AVChannelLayout value{};
  ~Layout() { av_channel_layout_uninit(&value); }
};

using IoPtr = std::unique_ptr<AVIOContext, IoDeleter>;
using FormatPtr = std::unique_ptr<AVFormatContext, FormatDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

// Converts decoded frames of any sample format to interleaved f32, keeping the
// channels as they are (same layout in and out: no remixing, no resampling).
class Converter {
 public:
  // Converts `frame` into the reused buffer; returns the values or an FFmpeg error.
  std::expected<std::span<const float>, int> convert(const AVFrame& frame, int channels) {
    const int rate = frame.sample_rate > 0 ? frame.sample_rate : 1;
    if (!swr_ || frame.format != format_ || channels != channels_ || rate != rate_) {
      swr_.reset();
      Layout layout;
      av_channel_layout_default(&layout.value, channels);
      SwrContext* raw = nullptr;
      int ret = swr_alloc_set_opts2(&raw, &layout.value, AV_SAMPLE_FMT_FLT, rate, &layout.value,
                                    static_cast<AVSampleFormat>(frame.format), rate, 0, nullptr);
      SwrPtr swr{raw};
      if (ret >= 0) ret = swr_init(swr.get());
      if (ret < 0) return std::unexpected(ret);
      swr_ = std::move(swr);
      format_ = frame.format;
      channels_ = channels;
      rate_ = rate;
    }
    const std::size_t need = static_cast<std::size_t>(frame.nb_samples) * static_cast<std::size_t>(channels);
    if (need > capacity_) {
      // Replaced only when a chunk needs more room; no copy of old contents.
      buffer_ = std::make_unique_for_overwrite<float[]>(need);
      capacity_ = need;
    }
    auto* out = reinterpret_cast<std::uint8_t*>(buffer_.get());
    const int frames = swr_convert(swr_.get(), &out, frame.nb_samples,
                                   const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
    if (frames < 0) return std::unexpected(frames);
    return std::span<const float>{buffer_.get(),
                                  static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels)};
  }

 private:
  SwrPtr swr_;
  int format_ = -1;
  int channels_ = 0;
  int rate_ = 0;
  std::unique_ptr<float[]> buffer_;
  std::size_t capacity_ = 0;
};

// What the loop does after a decoder call.
enum class Step { go_on, stop };

class DecodeLoop {
 public:
  DecodeLoop(AVCodecContext& codec, Sink& sink) : codec_(codec), sink_(sink) {}

  bool ready() const { return frame_ != nullptr; }
  bool pushed() const { return pushed_; }
  std::uint32_t rate = 0;

  // Sends one packet (nullptr flushes) and pushes every frame it yields.
  std::expected<Step, std::string> feed(const AVPacket* packet) {
    int ret = avcodec_send_packet(&codec_, packet);
    if (ret == AVERROR(EAGAIN)) {
      // The decoder holds frames still: take them, then offer the packet again.
      auto drained = drain();
      if (!drained || *drained == Step::stop) return drained;
      ret = avcodec_send_packet(&codec_, packet);
    }
    if (ret < 0 && ret != AVERROR_EOF) {
      auto step = on_failure(ret);
      if (!step || *step == Step::stop) return step;
    }
    return drain();
  }

 private:
  std::expected<Step, std::string> drain() {
    for (;;) {
      const int ret = avcodec_receive_frame(&codec_, frame_.get());
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return Step::go_on;
      if (ret < 0) {
        auto step = on_failure(ret);
        if (!step || *step == Step::stop) return step;
        continue;
      }
      auto step = take_frame();
      av_frame_unref(frame_.get());
      if (!step || *step == Step::stop) return step;
    }
  }

  std::expected<Step, std::string> take_frame() {
    const AVFrame& f = *frame_;
    if (rate == 0 && f.sample_rate > 0) rate = static_cast<std::uint32_t>(f.sample_rate);
    const int channels = std::max(f.ch_layout.nb_channels, 1);
    if (f.nb_samples <= 0) return Step::go_on;
    frames_ += static_cast<std::uint64_t>(f.nb_samples);
    if (frames_ > kMaxFrames) return std::unexpected(std::string{"audio too long"});
    auto values = converter_.convert(f, channels);
    if (!values) return std::unexpected("decode error: " + av_text(values.error()));
    sink_.push(*values, static_cast<std::size_t>(channels));
    if (!values->empty()) pushed_ = true;
    return Step::go_on;
  }

  std::expected<Step, std::string> on_failure(int code) {
    if (code == AVERROR_INVALIDDATA) {
      // Damaged data: skip it, up to a limit.
      if (errors_ >= kMaxDecodeErrors) return std::unexpected(std::string{"too many decode errors"});
      ++errors_;
      return Step::go_on;
    }
    if (code == AVERROR(EIO)) return Step::stop;  // input ended under the decoder: keep what we have
    return std::unexpected("decode error: " + av_text(code));
  }

  AVCodecContext& codec_;
  Sink& sink_;
  FramePtr frame_{av_frame_alloc()};
  Converter converter_;
  std::size_t errors_ = 0;
  std::uint64_t frames_ = 0;
  bool pushed_ = false;
};

// Frames the track declares, if it does.
std::optional<std::uint64_t> declared_frames(const AVStream& stream) {
  const int rate = stream.codecpar->sample_rate;
  if (stream.duration == AV_NOPTS_VALUE || stream.duration <= 0 || rate <= 0) return std::nullopt;
  if (stream.time_base.num <= 0 || stream.time_base.den <= 0) return std::nullopt;
  const std::int64_t frames = av_rescale_q(stream.duration, stream.time_base, AVRational{1, rate});
  if (frames <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(frames);
}

std::expected<std::uint32_t, std::string> run_decode(ByteSource& source, std::optional<std::string_view> hint,
                                                     Sink& sink) {
  configure_library_once();

  // In-memory I/O context with a 64 KiB read-ahead buffer.
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadAheadBytes));
  if (!buffer) return std::unexpected(std::string{"out of memory"});
  IoPtr io{avio_alloc_context(buffer, static_cast<int>(kReadAheadBytes), 0, &source, read_packet, nullptr,
                              seek_source)};
  if (!io) {
    av_free(buffer);
    return std::unexpected(std::string{"out of memory"});
  }

  // The hint goes in as the file extension of a made-up name; nothing is ever opened by it.
  std::string name;
  if (hint) name = "memory." + std::string{*hint};

  const AVInputFormat* format = nullptr;
  int ret = av_probe_input_buffer2(io.get(), &format, name.c_str(), nullptr, 0, 0);
  if (ret < 0) return std::unexpected("unsupported audio format: " + av_text(ret));
  if (!format || av_match_list(format->name, kAccepted, ',') <= 0)
    return std::unexpected("unsupported audio format: " + std::string{format ? format->name : "unknown"} +
                           " input is not accepted");

  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return std::unexpected(std::string{"out of memory"});
  raw->pb = io.get();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw->io_open = refuse_nested_open;
  raw->interrupt_callback.callback = interrupt_when_over_budget;
  raw->interrupt_callback.opaque = &source;

  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", kAccepted, 0);
  ret = avformat_open_input(&raw, name.c_str(), format, &options);  // frees raw on failure
  av_dict_free(&options);
  if (ret < 0) return std::unexpected("unsupported audio format: " + av_text(ret));
  FormatPtr container{raw};

  const auto first_audio_track = [&]() -> int {
    for (unsigned i = 0; i < container->nb_streams; ++i) {
      const AVCodecParameters* par = container->streams[i]->codecpar;
      if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_NONE && par->sample_rate > 0)
        return static_cast<int>(i);
    }
    return -1;
  };
  int track = first_audio_track();
  if (track < 0) {
    // Raw streams (ADTS AAC, some MP3) state their rate only in the packets: let
    // FFmpeg read a few. Skipped otherwise, so no video decoder ever sees the input.
    // A failure here is not fatal; the streams are judged as they stand.
    avformat_find_stream_info(container.get(), nullptr);
    track = first_audio_track();
  }
  if (track < 0) return std::unexpected(std::string{"no audio track"});
  for (unsigned i = 0; i < container->nb_streams; ++i)
    if (static_cast<int>(i) != track) container->streams[i]->discard = AVDISCARD_ALL;
  AVStream& stream = *container->streams[track];

  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (!codec)
    return std::unexpected("unsupported codec: no decoder for " +
                           std::string{avcodec_get_name(stream.codecpar->codec_id)});
  CodecPtr decoder{avcodec_alloc_context3(codec)};
  if (!decoder) return std::unexpected(std::string{"unsupported codec: cannot allocate a decoder"});
  ret = avcodec_parameters_to_context(decoder.get(), stream.codecpar);
  if (ret < 0) return std::unexpected("unsupported codec: " + av_text(ret));
  decoder->pkt_timebase = stream.time_base;
  decoder->thread_count = 1;     // one call, one core
  decoder->err_recognition = 0;  // no verification of decoded data
  ret = avcodec_open2(decoder.get(), codec, nullptr);
  if (ret < 0) return std::unexpected("unsupported codec: " + av_text(ret));

  DecodeLoop loop{*decoder, sink};
  if (!loop.ready()) return std::unexpected(std::string{"out of memory"});
  loop.rate = static_cast<std::uint32_t>(stream.codecpar->sample_rate);
  sink.start(loop.rate);

  if (auto frames = declared_frames(stream)) {
    const std::uint64_t plausible = std::uint64_t{kReserveFramesPerByte} * source.size() + 65'536;
    sink.reserve(static_cast<std::size_t>(std::min({*frames, std::uint64_t{kMaxReserveFrames}, plausible})));
  }

  PacketPtr packet{av_packet_alloc()};
  if (!packet) return std::unexpected(std::string{"out of memory"});
  // Every real packet costs input bytes; a demuxer yielding endless packets from
  // the same bytes is stopped here.
  const std::uint64_t max_packets = std::uint64_t{4} * source.size() + 100'000;
  std::uint64_t packets = 0;
  bool stopped = false;
  for (;;) {
    ret = ++packets > max_packets ? AVERROR_EXIT : av_read_frame(container.get(), packet.get());
    if (ret < 0) {
      if (ret == AVERROR_EOF || loop.pushed()) break;
      return std::unexpected("read error: " + av_text(ret));
    }
    if (packet->stream_index != track) {
      av_packet_unref(packet.get());
      continue;
    }
    auto step = loop.feed(packet.get());
    av_packet_unref(packet.get());
    if (!step) return std::unexpected(std::move(step.error()));
    if (*step == Step::stop) {
      stopped = true;
      break;
    }
  }
  if (!stopped) {
    // Decoders with delay hand out their last frames on the flush.
    auto step = loop.feed(nullptr);
    if (!step) return std::unexpected(std::move(step.error()));
  }
  if (loop.rate == 0) return std::unexpected(std::string{"empty audio"});
  return loop.rate;
}

void zero_non_finite(std::vector<float>& values) {
  for (float& v : values)
    if (!std::isfinite(v)) v = 0.0f;
}

}  // namespace

std::expected<std::uint32_t, std::string> decode_into(ByteSource& source,
                                                      std::optional<std::string_view> hint, Sink& sink) {
  try {
    return run_decode(source, hint, sink);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string{"out of memory"});
  } catch (const std::exception& e) {
    return std::unexpected("decode error: " + std::string{e.what()});
  } catch (...) {
    return std::unexpected(std::string{"decode error: unknown failure"});
  }
}

std::expected<MonoAudio, std::string> decode_bytes(std::vector<std::uint8_t> bytes,
                                                   std::optional<std::string_view> hint) {
  try {
    MonoSink sink;
    std::uint32_t rate = 0;
    {
      ByteSource source{std::move(bytes)};
      auto result = decode_into(source, hint, sink);
      if (!result) return std::unexpected(std::move(result.error()));
      rate = *result;
    }  // the file's bytes go before the samples are finished
    if (sink.samples.empty()) return std::unexpected(std::string{"empty audio"});
    zero_non_finite(sink.samples);
    return MonoAudio{std::move(sink.samples), rate};
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string{"out of memory"});
  }
}

std::expected<StereoAudio, std::string> decode_stereo_bytes(std::vector<std::uint8_t> bytes,
                                                            std::optional<std::string_view> hint) {
  try {
    StereoSink sink;
    std::uint32_t rate = 0;
    {
      ByteSource source{std::move(bytes)};
      auto result = decode_into(source, hint, sink);
      if (!result) return std::unexpected(std::move(result.error()));
      rate = *result;
    }
    if (sink.left.empty()) return std::unexpected(std::string{"empty audio"});
    zero_non_finite(sink.left);
    zero_non_finite(sink.right);
    return StereoAudio{std::move(sink.left), std::move(sink.right), rate};
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string{"out of memory"});
  }
}

}  // namespace tamrix::decode
