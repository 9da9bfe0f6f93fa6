// The result being written, kept for the whole process: a bus error is delivered to whichever
// thread copied into the result's mapping, so the handler cannot find it per thread. An atomic
// pointer is what a signal handler may read.
#include "csv/resultfile.h"

#include <unistd.h>

#include <atomic>

namespace {

std::atomic<const resultFile*> writtenNow{nullptr};

}  // namespace

resultFile::resultFile(const char* shownAs, const char* createdAt, const struct stat& createdInfo)
    : shown(shownAs), created(createdAt), info(createdInfo) {
  writtenNow.store(this);
}

resultFile::~resultFile() { writtenNow.store(nullptr); }

const char* resultFile::shownName() noexcept {
  const resultFile* now = writtenNow.load();
  return now ? now->shown : nullptr;
}

void resultFile::removeCreated() noexcept {
  const resultFile* now = writtenNow.load();
  struct stat found {};
  if (!now || !now->created || !S_ISREG(now->info.st_mode)) return;
  if (::stat(now->created, &found) == 0 && found.st_dev == now->info.st_dev &&
      found.st_ino == now->info.st_ino)
    ::unlink(now->created);
}
