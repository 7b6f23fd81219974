#pragma once
// A small sorted window of floats that slides: one value leaves, one enters. Positions are
// found by counting the smaller values, four at a time where SSE2 is available, which beats a
// binary search (and its mispredicted branches) on the short windows of the medians here.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <type_traits>
#include <utility>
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
    const auto [out, below] = count_below(leaving, entering);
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

  std::size_t count_below(float v) const { return count_below(v, v).first; }

  // How many values sort below a and below b, in one pass.
  std::pair<std::size_t, std::size_t> count_below(float a, float b) const {
#if defined(__SSE2__)
    if constexpr (kPlain) {
      // Each true comparison is an all-ones lane (-1); subtracting it counts one.
      const __m128 key_a = _mm_set1_ps(a);
      const __m128 key_b = _mm_set1_ps(b);
      __m128i count_a = _mm_setzero_si128();
      __m128i count_b = _mm_setzero_si128();
      const float* s = slots_.data();
      for (std::size_t k = 0; k < slots_.size(); k += 4) {
        const __m128 v = _mm_loadu_ps(s + k);
        count_a = _mm_sub_epi32(count_a, _mm_castps_si128(_mm_cmplt_ps(v, key_a)));
        count_b = _mm_sub_epi32(count_b, _mm_castps_si128(_mm_cmplt_ps(v, key_b)));
      }
      return {horizontal_sum(count_a), horizontal_sum(count_b)};
    }
#endif
    std::size_t count_a = 0;
    std::size_t count_b = 0;
    for (std::size_t k = 0; k < size_; ++k) {
      count_a += less_(slots_[k], a) ? 1 : 0;
      count_b += less_(slots_[k], b) ? 1 : 0;
    }
    return {count_a, count_b};
  }

#if defined(__SSE2__)
  static std::size_t horizontal_sum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<std::size_t>(_mm_cvtsi128_si32(v));
  }
#endif

  Less less_;
  std::vector<float> slots_;
  std::size_t size_ = 0;
};

}  // namespace tamrix::dsp
