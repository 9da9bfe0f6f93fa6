/*
 * Prints labelled elapsed milliseconds to standard error.
 */
#pragma once
#include <chrono>
#include <cstdio>
inline void tr(const char* what) {
  /* The first call starts the clock, shared program-wide because the function is inline. */
  static auto t0 = std::chrono::steady_clock::now();
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::fprintf(stderr, "%8.1f ms %s\n", ms, what);
}
