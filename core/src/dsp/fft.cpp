#include "dsp/fft.hpp"

#include <fftw3.h>

#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

static_assert(sizeof(std::complex<float>) == sizeof(fftwf_complex));

namespace tamrix::dsp {

ComplexBuffer::ComplexBuffer(std::size_t n) : size_(n) {
  if (n == 0) return;
  data_ = static_cast<std::complex<float>*>(fftwf_malloc(n * sizeof(std::complex<float>)));
  if (data_ == nullptr) throw std::bad_alloc();
  for (std::size_t i = 0; i < n; ++i) data_[i] = {0.0f, 0.0f};
}

ComplexBuffer::~ComplexBuffer() {
  if (data_ != nullptr) fftwf_free(data_);
}

ComplexBuffer::ComplexBuffer(ComplexBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ComplexBuffer& ComplexBuffer::operator=(ComplexBuffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) fftwf_free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

namespace {

struct PlanKey {
  std::size_t n;
  int sign;
  FftPlacement placement;
  auto operator<=>(const PlanKey&) const = default;
};

struct PlanCache {
  std::mutex mutex;
  std::map<PlanKey, std::unique_ptr<FftPlan>> plans;
};

PlanCache& plan_cache() {
  // Never destroyed: detached analysis threads may still run a plan while the process exits.
  static PlanCache* cache = new PlanCache();
  return *cache;
}

}  // namespace

const FftPlan* FftPlan::get(std::size_t n, FftDirection direction, FftPlacement placement) {
  if (n == 0 || n > static_cast<std::size_t>(INT_MAX)) return nullptr;
  const int sign = direction == FftDirection::forward ? FFTW_FORWARD : FFTW_BACKWARD;
  PlanCache& cache = plan_cache();
  std::lock_guard lock(cache.mutex);
  const PlanKey key{n, sign, placement};
  auto found = cache.plans.find(key);
  if (found != cache.plans.end()) return found->second.get();

  // FFTW_ESTIMATE: the plan does not depend on timing measurements, so every run of the
  // analysis gives bit-identical results, and planning never touches the buffers.
  ComplexBuffer in(n);
  ComplexBuffer out(placement == FftPlacement::out_of_place ? n : 0);
  auto* in_data = reinterpret_cast<fftwf_complex*>(in.data());
  auto* out_data =
      placement == FftPlacement::out_of_place ? reinterpret_cast<fftwf_complex*>(out.data()) : in_data;
  fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(n), in_data, out_data, sign, FFTW_ESTIMATE);
  if (plan == nullptr) return nullptr;
  auto owned = std::unique_ptr<FftPlan>(new FftPlan(plan, n, placement));
  const FftPlan* result = owned.get();
  cache.plans.emplace(key, std::move(owned));
  return result;
}

FftPlan::~FftPlan() {
  // Cached plans live as long as the process; this runs only if planning raced a failure.
  fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
}

void FftPlan::execute(ComplexBuffer& buffer) const {
  if (placement_ != FftPlacement::in_place || buffer.size() < size_) return;
  auto* data = reinterpret_cast<fftwf_complex*>(buffer.data());
  fftwf_execute_dft(static_cast<fftwf_plan>(plan_), data, data);
}

void FftPlan::execute(const ComplexBuffer& in, ComplexBuffer& out) const {
  if (placement_ != FftPlacement::out_of_place || in.size() < size_ || out.size() < size_) return;
  if (in.data() == out.data()) return;
  // FFTW's signature takes a mutable input; complex out-of-place transforms keep it intact.
  auto* in_data = reinterpret_cast<fftwf_complex*>(const_cast<std::complex<float>*>(in.data()));
  fftwf_execute_dft(static_cast<fftwf_plan>(plan_), in_data, reinterpret_cast<fftwf_complex*>(out.data()));
}

}  // namespace tamrix::dsp
