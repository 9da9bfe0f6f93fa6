#pragma once
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

// An array of plain elements that may be large, allocated without touching it. Its owner
// fills it, possibly on several threads at once: a fresh page costs far more on its first
// touch than writing it does, so sharing the first touch among threads shares that cost.
// Arrays of megabytes are aligned to huge pages and ask for them, since an index probed at
// random would otherwise miss the TLB on nearly every look-up.
template <class T>
class largeArray {
 public:
  largeArray() = default;

  // Replaces the array with `count` elements whose values are not set.
  void allocate(size_t count) {
    size_t bytes = count * sizeof(T);
    std::align_val_t alignment{bytes >= (size_t(4) << 20) ? size_t(2) << 20
                                                          : alignof(std::max_align_t)};
    items = std::unique_ptr<T[], release>(static_cast<T*>(::operator new[](bytes, alignment)),
                                          release{alignment, nullptr, 0});
    size_ = count;
#ifdef MADV_HUGEPAGE
    // Systems without this advice either give huge pages to aligned memory unasked or not at all.
    if (size_t(alignment) > alignof(std::max_align_t)) {
      size_t whole = bytes & ~(size_t(alignment) - 1);
      if (whole > 0) madvise(items.get(), whole, MADV_HUGEPAGE);
    }
#endif
  }

  // Replaces the array with `count` elements whose bytes are all zero. A large one is fresh
  // memory from the system, which is zero already: its pages are cleared as they are first
  // touched, by whichever threads touch them, and never written twice.
  void allocateZeroed(size_t count) {
    size_t bytes = count * sizeof(T);
    constexpr size_t huge = size_t(2) << 20;
    if (bytes < 2 * huge) {
      allocate(count);
      if (bytes > 0) std::memset(static_cast<void*>(items.get()), 0, bytes);
      return;
    }
    // Mapped with a huge page to spare, so that the array can start on a huge page boundary.
    size_t mapped = bytes + huge;
    void* at = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    char* start =
        reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(at) + huge - 1) & ~(huge - 1));
#ifdef MADV_HUGEPAGE
    madvise(start, bytes & ~(huge - 1), MADV_HUGEPAGE);
#endif
    items = std::unique_ptr<T[], release>(reinterpret_cast<T*>(start), release{{}, at, mapped});
    size_ = count;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return items.get(); }
  T& operator[](size_t index) { return items[index]; }
  const T& operator[](size_t index) const { return items[index]; }

 private:
  struct release {
    std::align_val_t alignment;
    void* mapping = nullptr;  // a fresh mapping of `mapped` bytes, or none: from operator new
    size_t mapped = 0;
    void operator()(T* array) const {
      if (mapping)
        ::munmap(mapping, mapped);
      else
        ::operator delete[](array, alignment);
    }
  };
  std::unique_ptr<T[], release> items{nullptr,
                                      release{std::align_val_t{alignof(std::max_align_t)}}};
  size_t size_ = 0;
};
