#pragma once
// A value behind its own mutex, and a cell that is filled once and then read
// without a lock.
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace tamrix::engine {

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Runs fn on the value with the lock held and gives fn's result.
  template <class Fn>
  decltype(auto) with(Fn&& fn) {
    std::lock_guard<std::mutex> hold(lock_);
    return std::forward<Fn>(fn)(value_);
  }
  template <class Fn>
  decltype(auto) with(Fn&& fn) const {
    std::lock_guard<std::mutex> hold(lock_);
    return std::forward<Fn>(fn)(static_cast<const T&>(value_));
  }

  T copy() const {
    std::lock_guard<std::mutex> hold(lock_);
    return value_;
  }
  void set(T value) {
    std::lock_guard<std::mutex> hold(lock_);
    value_ = std::move(value);
  }

  // For holders that must keep the lock across several steps.
  std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(lock_); }
  // The lock when it is free now, else a lock that owns nothing.
  std::unique_lock<std::mutex> try_lock() const {
    return std::unique_lock<std::mutex>(lock_, std::try_to_lock);
  }
  T& unsafe_value() { return value_; }

 private:
  mutable std::mutex lock_;
  T value_{};
};

template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // Fills the cell; false (and the value dropped) when it was filled already.
  bool set(T value) {
    std::lock_guard<std::mutex> hold(fill_lock_);
    if (filled_.load(std::memory_order_acquire)) return false;
    value_.emplace(std::move(value));
    filled_.store(true, std::memory_order_release);
    return true;
  }

  // The value once filled, else null. The value never changes after the fill.
  const T* get() const {
    if (!filled_.load(std::memory_order_acquire)) return nullptr;
    return &*value_;
  }

 private:
  std::mutex fill_lock_;
  std::atomic<bool> filled_{false};
  std::optional<T> value_;
};

}  // namespace tamrix::engine
