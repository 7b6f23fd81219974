#pragma once
// An unbounded first-in first-out channel with many senders and one receiver.
// Sending never waits; a send after the receiver is gone gives the value back.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tamrix::engine {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<T> items;
  bool receiver_alive = true;
  std::size_t senders = 0;
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { add(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { drop(); }

  // Queues the value; gives it back when the receiver is gone.
  std::optional<T> send(T value) const {
    {
      std::lock_guard<std::mutex> hold(state_->lock);
      if (!state_->receiver_alive) return std::optional<T>(std::move(value));
      state_->items.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return std::nullopt;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { add(); }
  void add() {
    if (!state_) return;
    std::lock_guard<std::mutex> hold(state_->lock);
    ++state_->senders;
  }
  void drop() {
    if (!state_) return;
    {
      std::lock_guard<std::mutex> hold(state_->lock);
      --state_->senders;
    }
    state_->ready.notify_all();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!state_) return;
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->receiver_alive = false;
    state_->items.clear();
  }

  // Waits for the next value; nothing once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    std::unique_lock<std::mutex> hold(state_->lock);
    state_->ready.wait(hold, [&] { return !state_->items.empty() || state_->senders == 0; });
    return pop_locked();
  }

  // The next value if one is queued, without waiting.
  std::optional<T> try_recv() {
    std::lock_guard<std::mutex> hold(state_->lock);
    return pop_locked();
  }

  // True once every sender is gone and nothing is left to receive.
  bool closed() {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->items.empty() && state_->senders == 0;
  }

  // Waits at most `timeout` for the next value; nothing after the timeout or once the channel
  // is closed (closed() tells which).
  template <class Duration>
  std::optional<T> recv_for(Duration timeout) {
    std::unique_lock<std::mutex> hold(state_->lock);
    state_->ready.wait_for(hold, timeout, [&] { return !state_->items.empty() || state_->senders == 0; });
    return pop_locked();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  std::optional<T> pop_locked() {
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> value(std::move(state_->items.front()));
    state_->items.pop_front();
    return value;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tamrix::engine
