#pragma once
// Decoding a whole audio file held in memory into 32-bit float samples.
//
// The bytes go to FFmpeg through an in-memory I/O context; nothing is read from
// disk or the network, and no state is kept between calls. Any thread may call.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamrix::decode {

// A decoded song as one signal, the mean of its channels.
// `samples` is never empty and holds no NaN or infinite value; `rate` is the file's own rate.
struct MonoAudio {
  std::vector<float> samples;
  std::uint32_t rate = 0;
};

// A decoded song as its first two channels (a mono file gives the same values twice).
struct StereoAudio {
  std::vector<float> left;
  std::vector<float> right;
  std::uint32_t rate = 0;
};

// Receiver of decoded audio.
class Sink {
 public:
  virtual ~Sink() = default;
  // The track's sample rate (the one decode_into returns), once, before the first chunk.
  virtual void start(std::uint32_t rate) {}
  // One chunk of interleaved samples (frame after frame, channel after channel in a frame).
  // `channels` is at least 1; an incomplete frame at the end is ignored.
  virtual void push(std::span<const float> samples, std::size_t channels) = 0;
  // About `frames` more frames are coming: storage may grow ahead. Changes no content.
  virtual void reserve(std::size_t frames) = 0;
};

// Keeps one value per frame: the channel values summed in f32 from 0, times 1/channels.
struct MonoSink final : Sink {
  std::vector<float> samples;
  void push(std::span<const float> values, std::size_t channels) override;
  void reserve(std::size_t frames) override;
};

// The first two channels of the frames of an interleaved chunk into left[f] and right[f]; one
// channel goes to both sides. An incomplete frame at the end is ignored.
void split_stereo(std::span<const float> values, std::size_t channels, float* left, float* right);

// Keeps the first two channels of every frame; one channel goes to both sides.
struct StereoSink final : Sink {
  std::vector<float> left;
  std::vector<float> right;
  void push(std::span<const float> values, std::size_t channels) override;
  void reserve(std::size_t frames) override;
};

// How many bytes the I/O context reads ahead at a time.
inline constexpr std::size_t kReadAheadBytes = 65'536;
// The most frames a sink is asked to reserve, whatever the file declares.
inline constexpr std::size_t kMaxReserveFrames = 86'400'000;
// A declared length is trusted only up to this many frames per byte of input, so
// that a tiny file declaring hours of audio cannot make the sink reserve gigabytes.
inline constexpr std::size_t kReserveFramesPerByte = 32;
// Damaged packets that are skipped; the next one fails the file.
inline constexpr std::size_t kMaxDecodeErrors = 2'000;
// The longest audio decoded (about 3 hours at 48 kHz; 2 GiB of mono samples).
// Bounds the memory a small, highly compressed hostile file can make us fill.
inline constexpr std::uint64_t kMaxFrames = std::uint64_t{1} << 29;

// The largest single block FFmpeg may allocate (its process-wide maximum, set before
// the first file is opened). A tiny file can declare a metadata tag of gigabytes,
// which FFmpeg would allocate and zero before finding the bytes missing; the cap
// makes it fail at once. Real songs stay far below it: decoding an hour of 48 kHz
// stereo needs at most 1 MiB in one block for WAV, FLAC, MP3 and Ogg and under 7 MiB
// for M4A (the packet index, which grows with the length; about 21 MiB at the
// longest audio we accept), and 256 MiB is also the largest an ID3v2 tag, with its
// cover picture, can be. The samples we keep are our own memory, not FFmpeg's.
inline constexpr std::size_t kMaxLibraryAllocation = std::size_t{256} << 20;

// The whole file in memory as a seekable byte source. It also counts the bytes
// read, so a demuxer that keeps seeking back is stopped after a generous budget.
class ByteSource {
 public:
  explicit ByteSource(std::vector<std::uint8_t> bytes);

  std::size_t size() const { return bytes_.size(); }
  std::size_t position() const { return pos_; }
  // Copies up to out.size() bytes from the position; returns how many (0 at the end).
  std::size_t read(std::span<std::uint8_t> out);
  // Moves to an absolute position in [0, size()]; false (and no move) otherwise.
  bool seek(std::uint64_t position);
  // True once the bytes read reach the budget (64 passes over the input plus 256 MiB).
  bool over_budget() const { return read_total_ > read_budget_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  std::uint64_t read_total_ = 0;
  std::uint64_t read_budget_ = 0;
};

// The shared decode loop: probes the container (with `hint` as the file extension),
// picks the first audio track with a known codec and a declared sample rate, decodes
// every packet of it and pushes the converted f32 chunks into `sink`.
// Returns the track's sample rate or a short error text.
std::expected<std::uint32_t, std::string> decode_into(ByteSource& source,
                                                      std::optional<std::string_view> hint, Sink& sink);

// Decodes a whole file to mono. `hint` names the container by its usual extension
// ("mp3", "wav", "mp4" ...), as ext_hint gives it.
std::expected<MonoAudio, std::string> decode_bytes(std::vector<std::uint8_t> bytes,
                                                   std::optional<std::string_view> hint);

// Decodes a whole file to its first two channels.
std::expected<StereoAudio, std::string> decode_stereo_bytes(std::vector<std::uint8_t> bytes,
                                                            std::optional<std::string_view> hint);

// The container hint for a MIME type ("audio/mpeg" gives "mp3") or a file name
// ("Song.M4A" gives "mp4"); none when the text names nothing we know.
std::optional<std::string> ext_hint(std::string_view text);

}  // namespace tamrix::decode
