#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// A progress line on standard error for a long run: the input bytes read so far and the rows
// written, redrawn in place twice a second once the run has taken two seconds, and cleared
// when it ends. Nothing is shown unless `shown`, which the caller sets only where standard
// error is a terminal.
class progressLine {
 public:
  // Starts the line's own thread when `shown`.
  explicit progressLine(bool shown);
  progressLine(const progressLine&) = delete;
  progressLine& operator=(const progressLine&) = delete;
  ~progressLine() { stop(); }

  // Counts `bytes` more bytes of input read; from any thread.
  void read(uint64_t bytes) { bytesRead.fetch_add(bytes, std::memory_order_relaxed); }
  // From now on the rows written are those `rows` counts, which must outlive the line.
  void countRows(const std::atomic<uint64_t>& rows) { rowsWritten.store(&rows); }
  // Clears the line and stops its thread.
  void stop();

 private:
  void show();

  std::atomic<const std::atomic<uint64_t>*> rowsWritten{nullptr};
  std::atomic<uint64_t> bytesRead{0};
  std::mutex lock;
  std::condition_variable stopping;
  bool stopped = false;
  std::thread drawer;
};
