// Threads per parallel region. Starting a handful of threads costs tens of microseconds, which
// only work of a millisecond or more repays; callers decide when that is. An exception must not
// leave a thread's function (that would end the process), so each call's is caught and kept
// until every thread has been joined.
#include "parallel.h"

#include <exception>
#include <system_error>
#include <thread>
#include <vector>

size_t workerThreads() {
  unsigned reported = std::thread::hardware_concurrency();
  if (reported == 0) return 1;
  return reported < 8 ? reported : 8;
}

void shareWork(size_t threads, const std::function<void(size_t worker)>& work) {
  if (threads == 0) threads = 1;
  std::vector<std::exception_ptr> failures(threads);
  auto guarded = [&](size_t worker) {
    try {
      work(worker);
    } catch (...) {
      failures[worker] = std::current_exception();
    }
  };
  std::vector<std::thread> started;
  started.reserve(threads - 1);
  for (size_t worker = 1; worker < threads; ++worker) {
    try {
      started.emplace_back(guarded, worker);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running share the rest
    }
  }
  guarded(0);
  for (std::thread& thread : started) thread.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}
