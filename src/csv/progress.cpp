// The progress line. Its thread sleeps on a condition that the end of the run signals, so a
// short run ends at once, and draws with one write(2) a time, so that its line never mixes
// with another message: a carriage return, the line, and the erasure of what a longer line
// left behind.
#include "csv/progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <system_error>

namespace {

void writeError(const char* text, size_t size) {
  ssize_t ignored = ::write(2, text, size);
  (void)ignored;
}

}  // namespace

progressLine::progressLine(bool shown) {
  if (!shown) return;
  try {
    drawer = std::thread([this] { show(); });
  } catch (const std::system_error&) {  // no thread: no progress line, the run goes on
  }
}

void progressLine::stop() {
  if (!drawer.joinable()) return;
  {
    std::lock_guard guard(lock);
    stopped = true;
  }
  stopping.notify_all();
  drawer.join();
}

void progressLine::show() {
  using namespace std::chrono_literals;
  std::unique_lock guard(lock);
  if (stopping.wait_for(guard, 2s, [this] { return stopped; })) return;
  bool drawn = false;
  do {
    const std::atomic<uint64_t>* rows = rowsWritten.load();
    char text[128];
    int size = std::snprintf(
        text, sizeof text, "\rnatjoin-csv: %.1f MB read, %llu rows written\033[K",
        double(bytesRead.load(std::memory_order_relaxed)) / 1e6,
        static_cast<unsigned long long>(rows ? rows->load(std::memory_order_relaxed) : 0));
    writeError(text, size_t(size));
    drawn = true;
  } while (!stopping.wait_for(guard, 500ms, [this] { return stopped; }));
  if (drawn) writeError("\r\033[K", 4);
}
