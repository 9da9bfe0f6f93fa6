// The file each thread reads, kept per thread: the bus error that a shrinking mapped file raises
// is delivered to the thread that touched it, so its handler finds the name there. The pointer
// lives in the executable's own thread-local storage, which a signal handler may read.
#include "csv/readingfile.h"

namespace {

thread_local const char* fileOfThisThread = nullptr;

}  // namespace

readingFile::readingFile(const char* path) : before(fileOfThisThread) { fileOfThisThread = path; }

readingFile::~readingFile() { fileOfThisThread = before; }

const char* readingFile::current() noexcept { return fileOfThisThread; }
