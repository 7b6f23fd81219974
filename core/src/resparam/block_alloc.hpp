#pragma once
// Memory for the parameter index's large arrays (its records and texts). An index of a large
// composition writes tens of megabytes once, front to back, into fresh memory, and on some
// machines (virtual machines above all) each 4 KiB page fault costs over ten microseconds:
// half the build time went to faults. Blocks of 2 MiB and more are therefore mapped on their
// own and, where the system offers it, backed by huge pages: one fault per 2 MiB. Smaller
// requests use the ordinary heap. A freed block stays mapped for the next request of its size
// (up to 1 GiB of such blocks in all), so that an index built again and again, as each poll of
// one composition builds it, writes into memory whose pages are already there.
#include <cstddef>
#include <new>
#include <utility>

namespace tamrix::resparam {

void* allocate_block(std::size_t bytes);
void free_block(void* p, std::size_t bytes) noexcept;

// Bytes of freed blocks kept mapped for reuse.
std::size_t kept_block_bytes();

// A standard allocator over allocate_block. Elements of trivial types are left uninitialised
// by resize(): the index overwrites them at once, so zeroing would only write the memory twice.
template <class T>
struct BlockAllocator {
  using value_type = T;
  BlockAllocator() = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_block(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { free_block(p, n * sizeof(T)); }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0)
      ::new (static_cast<void*>(p)) U;
    else
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const BlockAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace tamrix::resparam
