#include "platform/threads.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/realtime.hpp"

namespace tamrix::platform {

namespace {

// The nice value of the background classes: the lowest normal priority. A thread at nice 19 weighs
// about a seventieth of one at the normal priority, where nice 5 still weighed a third (a window
// thread beside an analysis worker got three quarters of the processor).
constexpr int kBackgroundNice = 19;
constexpr int kInteractiveNice = 0;

}  // namespace

void name_this_thread(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  const std::string cut(name.substr(0, max_thread_name_bytes));
  (void)::pthread_setname_np(::pthread_self(), cut.c_str());
}

unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  const unsigned all = std::thread::hardware_concurrency();
  return all == 0 ? 1 : all;
}

std::string this_thread_name() {
  std::array<char, max_thread_name_bytes + 1> buffer{};
  if (::pthread_getname_np(::pthread_self(), buffer.data(), buffer.size()) != 0) return {};
  return std::string(buffer.data());
}

namespace {

void set_this_thread_nice(int nice) {
  // On Linux setpriority with a thread id changes that thread only.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, tid, nice);
}

// The policies keep the nice value; false when the system refuses.
bool set_this_thread_policy(int policy) {
  sched_param param{};
  param.sched_priority = 0;
  return ::pthread_setschedparam(::pthread_self(), policy, &param) == 0;
}

}  // namespace

void set_this_thread_class(ThreadClass cls) {
  switch (cls) {
    case ThreadClass::inherited:
      return;
    case ThreadClass::utility:
      // The batch policy tells the scheduler the thread is not interactive: it does not take the
      // processor from a thread that has just woken.
      set_this_thread_nice(kBackgroundNice);
      (void)set_this_thread_policy(SCHED_BATCH);
      return;
    case ThreadClass::user_interactive:
      set_this_thread_nice(kInteractiveNice);
      return;
    case ThreadClass::timing:
      set_this_thread_nice(kInteractiveNice);
      request_timing_priority();
      return;
    case ThreadClass::bulk:
      // The idle policy runs the thread only on processor time that no thread of a normal policy
      // wants, and a processor running nothing else counts as free for a thread that wakes.
      set_this_thread_nice(kBackgroundNice);
      if (!set_this_thread_policy(SCHED_IDLE)) (void)set_this_thread_policy(SCHED_BATCH);
      return;
  }
}

bool start_thread(std::string_view name, ThreadClass cls, ThreadBody body, std::string* why) {
  try {
    std::thread([name = std::string(name), cls, body = std::move(body)]() mutable {
      name_this_thread(name);
      set_this_thread_class(cls);
      body();
    }).detach();
    return true;
  } catch (const std::exception& e) {
    if (why != nullptr) *why = e.what();
    return false;
  } catch (...) {
    return false;
  }
}

ThreadStarter system_thread_starter() {
  return [](std::string_view name, ThreadClass cls, ThreadBody body, std::string* why) {
    return start_thread(name, cls, std::move(body), why);
  };
}

std::string thread_refused_text(std::string_view name, std::string_view why, std::string_view consequence) {
  std::string text = "cannot start the thread ";
  text += name;
  text += " (";
  text += why.empty() ? std::string_view("the system gave no thread") : why;
  text += ")";
  if (!consequence.empty()) {
    text += ": ";
    text += consequence;
  }
  return text;
}

void run_on_threads(std::string_view name, ThreadClass cls, std::size_t count,
                    const std::function<void(std::size_t)>& task) {
  std::vector<std::thread> threads;
  threads.reserve(count);
  const std::string thread_name(name);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      threads.emplace_back([&thread_name, cls, &task, i] {
        name_this_thread(thread_name);
        set_this_thread_class(cls);
        task(i);
      });
    } catch (...) {
      task(i);
    }
  }
  for (std::thread& t : threads) t.join();
}

bool run_with_stack(std::size_t stack_bytes, ThreadBody body) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  (void)::pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const int made = ::pthread_create(
      &thread, &attr,
      +[](void* p) -> void* {
        (*static_cast<ThreadBody*>(p))();
        return nullptr;
      },
      &body);
  ::pthread_attr_destroy(&attr);
  if (made != 0) return false;
  ::pthread_join(thread, nullptr);
  return true;
}

}  // namespace tamrix::platform
