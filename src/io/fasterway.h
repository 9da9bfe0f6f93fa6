#pragma once
#include <cstddef>
#include <cstdint>

// Which of two ways of doing the same work is the faster here and now, judged from the time
// each of its calls took per byte. On a shared virtual machine the faster way of copying a
// file's pages (out of a mapping, or file to file) changes from one minute to the next
// (bench/README.md), so neither way is fixed: the faster so far is taken, and every
// `recheckEvery`th call goes to the other, whose time may have changed.
class fasterWay {
 public:
  static constexpr uint64_t recheckEvery = 32;

  // The way (0 or 1) to take for the next call: each in turn until both have been timed.
  int pick() {
    if (!timed[0]) return 0;
    if (!timed[1]) return 1;
    int faster = perByte[1] < perByte[0] ? 1 : 0;
    return ++picks % recheckEvery == 0 ? 1 - faster : faster;
  }

  // Notes that way `way` took `nanoseconds` for `bytes`. Each call's time is noisy (the threads
  // that produce the output share the memory with it), so a call weighs an eighth: a change
  // of state shows after a few calls, one slow call does not turn the choice.
  void note(int way, size_t bytes, uint64_t nanoseconds) {
    if (bytes == 0) return;
    double now = double(nanoseconds) / double(bytes);
    perByte[way] = timed[way] ? perByte[way] + (now - perByte[way]) / 8 : now;
    timed[way] = true;
  }

 private:
  double perByte[2] = {0, 0};
  bool timed[2] = {false, false};
  uint64_t picks = 0;
};
