// Threads that share a piece of work. Starting a handful of threads costs tens of microseconds
// (about half a millisecond on a virtual machine), which only work of a millisecond or more
// repays; callers decide when that is, and a run keeps one team so as to pay it once. An
// exception must not leave a thread's function (that would end the process), so each worker's
// is caught and kept until every worker is done with the piece.
#include "parallel.h"

#include "cpus.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

size_t workerThreads() {
  static const size_t usable = usableCpus();  // read once: a run's CPUs do not change
  return std::min<size_t>(usable, 8);
}

sharing sharing::ofMachine(size_t minWork) { return sharing{workerThreads(), minWork, nullptr}; }

sharing sharing::of(workers& team, size_t minWork) { return sharing{team.size(), minWork, &team}; }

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
  for (std::thread& helper : helpers) helper.join();
}

void workers::shareWork(size_t threads, const std::function<void(size_t worker)>& work) {
  pieceUnderWay guard(running);
  if (!started && threads > 1) {
    started = true;
    for (size_t worker = 1; worker < wanted; ++worker) {
      try {
        helpers.emplace_back([this, worker] { serve(worker); });
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the team is smaller
      }
    }
  }
  size_t sharedBy = std::max<size_t>(1, std::min(threads, size()));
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

void workers::serve(size_t worker) {
  uint64_t seen = 0;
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
