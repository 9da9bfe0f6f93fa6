// Threads that share a piece of work. Starting a handful of threads costs tens of microseconds
// (about half a millisecond on a virtual machine), which only work of a millisecond or more
// repays; callers decide when that is, and a run keeps one team so as to pay it once. An
// exception must not leave a thread's function (that would end the process), so each worker's
// is caught and kept until every worker is done with the piece.
#include "runtime/parallel.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/cpus.h"

size_t workerThreads(size_t cpus) { return std::clamp<size_t>(cpus, 1, maxSharingThreads); }

sharing sharing::ofMachine(size_t minWork) {
  return sharing{workerThreads(usableCpus()), minWork, nullptr};
}

size_t teamThreads(size_t cpus) { return std::clamp<size_t>(cpus, 1, 16); }

sharing sharing::of(workers& team, size_t minWork) {
  return sharing{std::min(team.size(), maxSharingThreads), minWork, &team};
}

sharing sharing::widened() const {
  return team == nullptr ? *this : sharing{team->size(), minWork, team};
}

void shareWork(const sharing& among, const std::function<void(size_t worker)>& work) {
  if (among.team != nullptr) return among.team->shareWork(among.threads, work);
  workers own(among.threads);  // started for this piece alone, and ended with it
  own.shareWork(among.threads, work);
}

namespace {

// Marks a team busy for the length of one piece, and asserts that it was not already.
class pieceUnderWay {
 public:
  explicit pieceUnderWay(std::atomic<bool>& running) : flag(running) {
    [[maybe_unused]] bool nested = flag.exchange(true);
    assert(!nested && "work given to a team gave work to the same team");
  }
  ~pieceUnderWay() { flag.store(false); }
  pieceUnderWay(const pieceUnderWay&) = delete;
  pieceUnderWay& operator=(const pieceUnderWay&) = delete;

 private:
  std::atomic<bool>& flag;
};

}  // namespace

workers::~workers() {
  {
    std::lock_guard guard(lock);
    stopping = true;
  }
  begun.notify_all();
  for (joiningThread& helper : helpers) helper.join();
}

// Starts helpers until `threads` share work, the caller's included, or the system refuses one.
// The calling thread alone gives out pieces, so a new helper waits for the piece after the
// current count.
void workers::startHelpers(size_t threads) {
  threads = std::min(threads, wanted);
  while (!refused && helpers.size() + 1 < threads) {
    size_t worker = helpers.size() + 1;
    try {
      helpers.emplace_back([this, worker, seen = piece] { serve(worker, seen); });
    } catch (const std::system_error&) {
      refused = true;  // no more threads to be had: the team is smaller
    } catch (const std::bad_alloc&) {
      refused = true;
    }
  }
}

void workers::shareWork(size_t threads, const std::function<void(size_t worker)>& work) {
  pieceUnderWay guard(running);
  startHelpers(threads);
  size_t sharedBy = std::max<size_t>(1, std::min(threads, helpers.size() + 1));
  if (sharedBy == 1) {
    work(0);
    return;
  }
  {
    std::lock_guard held(lock);
    failures.assign(sharedBy, nullptr);
    current = &work;
    taking = sharedBy;
    busy = helpers.size();
    ++piece;
  }
  begun.notify_all();
  try {
    work(0);
  } catch (...) {
    failures[0] = std::current_exception();
  }
  std::unique_lock waiting(lock);
  ended.wait(waiting, [&] { return busy == 0; });
  current = nullptr;
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

void workers::serve(size_t worker, uint64_t seen) {
  std::unique_lock guard(lock);
  for (;;) {
    begun.wait(guard, [&] { return stopping || piece != seen; });
    if (stopping) return;
    seen = piece;
    if (worker < taking) {
      const std::function<void(size_t)>& work = *current;
      guard.unlock();
      std::exception_ptr failure;
      try {
        work(worker);
      } catch (...) {
        failure = std::current_exception();
      }
      guard.lock();
      failures[worker] = failure;
    }
    if (--busy == 0) ended.notify_one();
  }
}
