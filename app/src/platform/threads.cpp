#include "platform/threads.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <string>
#include <thread>

namespace tamrix::platform {

namespace {

// The nice value of the utility class: below the normal priority, far from the lowest.
constexpr int kUtilityNice = 5;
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

void set_this_thread_class(ThreadClass cls) {
  // On Linux setpriority with a thread id changes that thread only.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, tid, cls == ThreadClass::utility ? kUtilityNice : kInteractiveNice);
}

}  // namespace tamrix::platform
