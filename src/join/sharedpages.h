#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/largearray.h"
#include "runtime/parallel.h"

// Preparing a large index array on several threads, a piece of a few megabytes each.

// Sets every byte of `array` to zero.
template <class T>
void clearShared(largeArray<T>& array, const sharing& among) {
  constexpr size_t piece = size_t(2) << 20;
  size_t bytes = array.size() * sizeof(T);
  char* start = reinterpret_cast<char*>(array.data());
  forEach(among, (bytes + piece - 1) / piece, [&](size_t index) {
    size_t from = index * piece;
    std::memset(start + from, 0, std::min(piece, bytes - from));
  });
}

// Brings in every page of the fresh, zeroed `array` by a write. Its first touch would otherwise
// be the read before a compare-and-swap, which maps the shared zero page; the write after it
// then faults again, copies, and flushes the page from every thread's TLB. Many threads taking
// those faults at once also queue for the page-table lock, which on a virtual machine can cost
// more than the work itself.
template <class T>
void touchShared(largeArray<T>& array, const sharing& among) {
  constexpr size_t piece = size_t(2) << 20, page = 4096;
  size_t bytes = array.size() * sizeof(T);
  volatile char* start = reinterpret_cast<char*>(array.data());
  forEach(among, (bytes + piece - 1) / piece, [&](size_t index) {
    for (size_t at = index * piece; at < std::min(bytes, (index + 1) * piece); at += page)
      start[at] = 0;
  });
}
