#pragma once
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>

// A thread with a small stack of its own size, where std::thread gives every thread the stack
// limit's size (8 MB by default, and as much as the limit allows when it is raised): under a
// limit on the address space or on data, a handful of such stacks is what decides whether a run
// can start its threads at all, and then whether its memory fits beside them.

// The stack each thread gets: what the deepest code a thread runs needs (a few kilobytes of
// arrays in the probe and the writer, no recursion), with room to spare for sanitizer builds,
// whose frames are several times larger.
constexpr size_t threadStackBytes = size_t(256) << 10;

// A running thread, joined by its owner; move-only, like std::thread.
class joiningThread {
 public:
  // No thread.
  joiningThread() = default;
  // Starts `body` on a new thread with a stack of `threadStackBytes`. Throws std::system_error
  // when the system refuses to start one. `body` must not throw: nothing could catch it there.
  explicit joiningThread(std::function<void()> body);
  joiningThread(joiningThread&& other) noexcept;
  joiningThread& operator=(joiningThread&& other) noexcept;
  joiningThread(const joiningThread&) = delete;
  joiningThread& operator=(const joiningThread&) = delete;
  // Joins the thread if it was not joined yet.
  ~joiningThread();

  // True from start until joined.
  bool joinable() const { return started; }
  // Waits for the thread's body to return.
  void join();

 private:
  pthread_t handle{};
  bool started = false;
};

// Under a limit on virtual memory (`limited`: the address space or the data), keeps the C
// library's allocator to its one main arena where it has arenas: glibc gives each new thread an
// arena of its own that reserves 64 MB of address space, as long as the limit leaves room for
// one, so that a larger limit could fail a run that a smaller one completes, and whose pages a
// thread's frees keep from the others. Elsewhere, and without such a limit, it does nothing.
// Call it before the first thread starts.
void fitAllocatorToLimit(bool limited);
