#pragma once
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
