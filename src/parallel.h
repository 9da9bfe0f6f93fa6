#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>

// Sharing one piece of work among threads started for it alone: no pool outlives a call.

// How many threads a large piece of work is shared among: the cores the system reports, at
// most eight (beyond that the memory bus, not the cores, sets the pace), and one when it
// reports none.
size_t workerThreads();

// Calls work(worker) once for each worker in [0, threads), each call on a thread of its own and
// worker 0 on the calling thread, and returns when every call has returned. The calls take
// their shares from state they hold in common, so all the work still gets done when the system
// refuses to start a thread and that worker never runs. An exception that leaves a call is
// carried here and rethrown after every thread has ended: the lowest worker's, if several.
void shareWork(size_t threads, const std::function<void(size_t worker)>& work);

// Calls each(index) for every index below `count`, on up to `threads` threads, each taking the
// next index when it is done with one; exceptions travel as in shareWork, and a thread that
// threw takes no further index.
template <class Each>
void forEach(size_t count, size_t threads, const Each& each) {
  std::atomic<size_t> next{0};
  shareWork(std::min(threads, count), [&](size_t) {
    for (size_t index; (index = next.fetch_add(1)) < count;) each(index);
  });
}
