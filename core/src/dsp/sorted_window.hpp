#pragma once
// A small sorted window of floats that slides: one value leaves, one enters. Positions are
// found by counting the smaller values, four at a time where SSE2 is available, which beats a
// binary search (and its mispredicted branches) on the short windows of the medians here.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamrix::dsp {

template <typename Less>
class SortedWindow {
 public:
  explicit SortedWindow(Less less = {}) : less_(less) {}

  void assign(const float* first, const float* last) {
    size_ = static_cast<std::size_t>(last - first);
    slots_.assign(first, last);
    std::sort(slots_.begin(), slots_.end(), less_);
    pad();
  }
  std::size_t size() const { return size_; }
  float operator[](std::size_t k) const { return slots_[k]; }

  // Replaces one copy of `leaving` (which must be in the window) by `entering`.
  void replace(float leaving, float entering) {
    float* s = slots_.data();
    const std::size_t out = count_below(leaving);
    const std::size_t below = count_below(entering);
    // Element-wise moves: the distances are short, shorter than a library memmove's set-up.
    if (out < below) {
      // entering sorts after the leaving slot: close the gap upwards.
      for (std::size_t k = out; k + 1 < below; ++k) s[k] = s[k + 1];
      s[below - 1] = entering;
    } else {
      for (std::size_t k = out; k > below; --k) s[k] = s[k - 1];
      s[below] = entering;
    }
  }

  // Removes one copy of `leaving` (which must be in the window).
  void remove(float leaving) {
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(count_below(leaving)));
    --size_;
    pad();
  }

  void insert(float entering) {
    slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(count_below(entering)), entering);
    ++size_;
    pad();
  }

 private:
  // Values of a window sorted with plain <, padded with +infinity to a multiple of four slots:
  // the padding is never below any value, so it can be counted along.
  static constexpr bool kPlain = std::is_same_v<Less, std::less<float>>;

  void pad() {
    if constexpr (kPlain) slots_.resize((size_ + 3) / 4 * 4, std::numeric_limits<float>::infinity());
  }

  // Set bits of a 4-bit mask (the baseline x86-64 target has no popcount instruction).
  static constexpr unsigned char kBitsSet[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

  std::size_t count_below(float v) const {
    std::size_t count = 0;
#if defined(__SSE2__)
    if constexpr (kPlain) {
      const __m128 key = _mm_set1_ps(v);
      const float* s = slots_.data();
      for (std::size_t k = 0; k < slots_.size(); k += 4) {
        const int mask = _mm_movemask_ps(_mm_cmplt_ps(_mm_loadu_ps(s + k), key));
        count += kBitsSet[mask];
      }
      return count;
    }
#endif
    for (std::size_t k = 0; k < size_; ++k) count += less_(slots_[k], v) ? 1 : 0;
    return count;
  }

  Less less_;
  std::vector<float> slots_;
  std::size_t size_ = 0;
};

}  // namespace tamrix::dsp
