#pragma once
// Complex single-precision FFTs over FFTW, planned once per size and direction and shared by
// every thread. Transforms run in place; the inverse is not normalised (forward then inverse
// multiplies by the length).
#include <complex>
#include <cstddef>
#include <span>

namespace tamrix::dsp {

// A block of complex values allocated with FFTW's aligned allocator, so that every buffer has
// the alignment the shared plans were made for. Zero-filled on creation. Move-only.
class ComplexBuffer {
 public:
  ComplexBuffer() = default;
  explicit ComplexBuffer(std::size_t n);
  ~ComplexBuffer();
  ComplexBuffer(ComplexBuffer&& other) noexcept;
  ComplexBuffer& operator=(ComplexBuffer&& other) noexcept;
  ComplexBuffer(const ComplexBuffer&) = delete;
  ComplexBuffer& operator=(const ComplexBuffer&) = delete;

  std::complex<float>* data() { return data_; }
  const std::complex<float>* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<std::complex<float>> span() { return {data_, size_}; }
  std::complex<float>& operator[](std::size_t i) { return data_[i]; }
  const std::complex<float>& operator[](std::size_t i) const { return data_[i]; }

 private:
  std::complex<float>* data_ = nullptr;
  std::size_t size_ = 0;
};

enum class FftDirection { forward, inverse };

// In place: the buffer is overwritten with its transform. Out of place: the transform goes to a
// second buffer (the input is kept); FFTW's out-of-place plans run faster, with the same values.
enum class FftPlacement { in_place, out_of_place };

// One FFTW plan for an in-place complex transform of a fixed length. Plans are made on first
// use under a lock (FFTW planning is not thread-safe) and kept for the life of the process;
// executing one is thread-safe because each call names its own buffer.
class FftPlan {
 public:
  // The shared plan for this length and direction; nullptr when the length is 0, too large for
  // FFTW, or FFTW cannot plan it.
  static const FftPlan* get(std::size_t n, FftDirection direction,
                            FftPlacement placement = FftPlacement::in_place);

  std::size_t size() const { return size_; }

  // In-place plans: transforms the first size() values of buffer in place.
  // Does nothing when the buffer is shorter than the plan or the plan is out of place.
  void execute(ComplexBuffer& buffer) const;

  // Out-of-place plans: the transform of the first size() values of in goes to out.
  // Does nothing when a buffer is too short, both are the same, or the plan is in place.
  void execute(const ComplexBuffer& in, ComplexBuffer& out) const;

  ~FftPlan();
  FftPlan(const FftPlan&) = delete;
  FftPlan& operator=(const FftPlan&) = delete;

 private:
  FftPlan(void* plan, std::size_t n, FftPlacement placement) : plan_(plan), size_(n), placement_(placement) {}
  void* plan_;
  std::size_t size_;
  FftPlacement placement_;
};

}  // namespace tamrix::dsp
