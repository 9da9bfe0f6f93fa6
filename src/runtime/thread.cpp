// Threads started through pthread attributes, which alone can set a thread's stack size. The
// body travels to the new thread on the heap and is freed there once it returns; when the start
// fails it is freed here and the failure is thrown as std::system_error, as std::thread does.
// The stack is never below what the system requires for a thread (PTHREAD_STACK_MIN, larger on
// systems with large pages). The allocator's arenas are glibc's alone, so is their limit.
#include "runtime/thread.h"

#include <pthread.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <climits>
#include <system_error>
#include <utility>

namespace {

void* runBody(void* given) noexcept {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(given));
  (*body)();
  return nullptr;
}

size_t stackBytes() {
  size_t least = 0;
#ifdef PTHREAD_STACK_MIN
  least = size_t(PTHREAD_STACK_MIN);
#endif
  return std::max(threadStackBytes, least);
}

}  // namespace

joiningThread::joiningThread(std::function<void()> body) {
  auto given = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_attr_init");
  error = pthread_attr_setstacksize(&attributes, stackBytes());
  if (error == 0) error = pthread_create(&handle, &attributes, runBody, given.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
  given.release();  // the thread owns it now
  started = true;
}

joiningThread::joiningThread(joiningThread&& other) noexcept
    : handle(other.handle), started(std::exchange(other.started, false)) {}

joiningThread& joiningThread::operator=(joiningThread&& other) noexcept {
  if (this != &other) {
    if (started) join();
    handle = other.handle;
    started = std::exchange(other.started, false);
  }
  return *this;
}

joiningThread::~joiningThread() {
  if (started) join();
}

void joiningThread::join() {
  pthread_join(handle, nullptr);
  started = false;
}

void fitAllocatorToLimit(bool limited) {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
  if (limited) mallopt(M_ARENA_MAX, 1);
#else
  (void)limited;
#endif
}
