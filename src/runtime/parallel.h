#pragma once
#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "runtime/thread.h"

// Sharing one piece of work among threads: started for it alone, or taken from a team that a
// run keeps for its whole length, since starting threads costs about half a millisecond each
// time on a virtual machine and a run shares a dozen pieces of work.

// The most threads a large piece of work is shared among: beyond eight the memory bus, not the
// cores, sets the pace.
inline constexpr size_t maxSharingThreads = 8;
// How many threads a large piece of work is shared among, given the CPUs the process may use
// (cpus.h): all of them, up to maxSharingThreads.
size_t workerThreads(size_t cpus);
// How many threads a run's team may hold, given the CPUs the process may use: every one, up to
// sixteen. Only work that waits on memory rather than on the cores, such as indexing a right
// table of millions of rows at random places, is shared among more than workerThreads()
// (`widened`).
size_t teamThreads(size_t cpus);

class workers;

// The threads a piece of work may be shared among: how many, the least work worth sharing them
// (in the piece's own unit: bytes to read, rows to index or to print), and a team kept for the
// run, or none, in which case each piece starts threads of its own.
struct sharing {
  size_t threads = 1;
  size_t minWork = 0;
  workers* team = nullptr;

  // As many threads as workerThreads() gives for the CPUs the process may use now, started for
  // each piece: the default of callers that hold no run's team (tests, natjoin-csv).
  static sharing ofMachine(size_t minWork);
  // The threads of `team`, up to maxSharingThreads.
  static sharing of(workers& team, size_t minWork);
  // The same sharing among every thread of its team, when it has one.
  sharing widened() const;
  // True when `work` is worth more than one thread.
  bool worth(size_t work) const { return threads > 1 && work >= minWork; }
};

// Calls work(worker) once for each worker in [0, among.threads), each call on a thread of its
// own and worker 0 on the calling thread, and returns when every call has returned. The calls
// take their shares from state they hold in common, so all the work still gets done when the
// system refuses to start a thread and that worker never runs. An exception that leaves a call
// is carried here and rethrown after every thread has ended: the lowest worker's, if several.
// With a team, the team's threads do the calls instead, as many as it has up to the threads.
void shareWork(const sharing& among, const std::function<void(size_t worker)>& work);

// Threads kept for the length of a run, idle between the pieces of work they share. One piece
// at a time: work given to a team must not give work to the same team (asserted).
class workers {
 public:
  // A team of up to `threads` threads, the caller's included. The others start as work first
  // needs them (a run too small to share any starts none, a piece shared by three starts two),
  // as many as the system gives.
  explicit workers(size_t threads) : wanted(threads) {}
  workers(const workers&) = delete;
  workers& operator=(const workers&) = delete;
  // Ends the threads once they are idle.
  ~workers();

  // The most threads that share work, the caller's included.
  size_t size() const { return refused ? helpers.size() + 1 : std::max<size_t>(wanted, 1); }
  // Calls work(worker) for each worker in [0, min(threads, size())), worker 0 on the calling
  // thread, as the free shareWork does.
  void shareWork(size_t threads, const std::function<void(size_t worker)>& work);

 private:
  void startHelpers(size_t threads);
  void serve(size_t worker, uint64_t seen);

  size_t wanted;
  bool refused = false;  // the system refused a thread: the team stays as large as it is
  std::vector<joiningThread> helpers;
  std::mutex lock;
  std::condition_variable begun;  // a new piece of work, or the end
  std::condition_variable ended;  // the last helper is done with the piece
  const std::function<void(size_t)>* current = nullptr;
  size_t taking = 0;   // workers that take part in the current piece
  uint64_t piece = 0;  // counts the pieces given out
  size_t busy = 0;     // helpers not yet done with the current piece
  bool stopping = false;
  std::vector<std::exception_ptr> failures;  // per worker, for the current piece
  std::atomic<bool> running{false};          // a piece is under way: none may nest in it
};

// Calls each(index) for every index below `count`, on up to `among.threads` threads, each
// taking the next index when it is done with one; exceptions travel as in shareWork, and a
// thread that threw takes no further index.
template <class Each>
void forEach(const sharing& among, size_t count, const Each& each) {
  std::atomic<size_t> next{0};
  sharing fewer = among;
  fewer.threads = std::min(among.threads, count);
  shareWork(fewer, [&](size_t) {
    for (size_t index; (index = next.fetch_add(1)) < count;) each(index);
  });
}
