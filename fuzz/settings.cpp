// The fuzz targets' leading bytes: zero or small thresholds, so that even a tiny input shares its
// work, and now and then the tool's own; budgets that send every join through temporary files
// or none.
#include "settings.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "io/output.h"
#include "join/join.h"
#include "query/driver.h"

namespace fuzzSettings {

namespace {

size_t minWorkOf(uint8_t nibble, size_t toolsOwn) {
  static constexpr size_t small[15] = {0, 0, 0, 1, 1, 2, 2, 3, 4, 5, 8, 16, 32, 64, 256};
  return nibble < 15 ? small[nibble] : toolsOwn;
}

// One byte, a few bytes, or about a line's worth; now and then the tool's own block size.
size_t blockSizeOf(uint8_t byte) {
  if (byte < 128) return 1 + byte % 16;
  if (byte < 255) return 16 + byte;
  return size_t(1) << 18;
}

// No budget (every join in memory) five times in eight, else none at all, a few bytes, or a few
// kilobytes: a join through temporary files costs several times one in memory.
uint64_t budgetOf(uint8_t byte) {
  uint64_t scale = 1 + ((byte >> 3) & 3);
  switch (byte & 7) {
    case 5:
      return 0;
    case 6:
      return scale;
    case 7:
      return scale << 10;
    default:
      return UINT64_MAX;
  }
}

}  // namespace

settings of(const uint8_t* leading) {
  settings chosen;
  chosen.threads = 1 + leading[0] % maxThreads;
  chosen.together = (leading[0] >> 2) % 4 != 3;
  chosen.joinMinWork = minWorkOf(leading[1] & 15, joinChain::worthSharing);
  chosen.readMinWork = minWorkOf(leading[1] >> 4, readPlan::worthSharing);
  chosen.chunkBytes = 1 + size_t(leading[2]);
  chosen.blockSize = blockSizeOf(leading[3]);
  chosen.budget = budgetOf(leading[4]);
  // A file in four runs, as it costs a few times a run in memory; the lead-in in one run in
  // eight, as it costs a few milliseconds: writing, reading back and comparing a megabyte.
  chosen.toFile = (leading[4] & 0x60) == 0x60;
  chosen.leadIn = chosen.toFile && (leading[4] & 0x80) != 0;
  return chosen;
}

fileRun fileRunOf(const uint8_t* leading) {
  fileRun chosen;
  chosen.cpus = 1 + leading[0] % maxThreads;
  chosen.noBudget = (leading[0] >> 2) % 4 == 3;
  const fileRunSettings tools;
  chosen.sharing.copyWorthSharing = minWorkOf(leading[1] & 15, tools.copyWorthSharing);
  chosen.sharing.readWorthSharing = minWorkOf(leading[1] >> 4, tools.readWorthSharing);
  chosen.sharing.readChunkBytes = 1 + size_t(leading[2]);
  chosen.sharing.joinWorthSharing = minWorkOf(leading[3] & 15, tools.joinWorthSharing);
  // Past the bytes an output writes as they come before it starts its writer thread; now and
  // then past the piece of the input that one thread searches, which costs four times as much.
  // Such a table is read in chunks of 64 KB at least: the reader keeps a record per chunk's
  // worth of bytes, and a megabyte in chunks of a few bytes would take seconds.
  if (leading[0] >> 4 == 15) {
    chosen.leadInBytes = (leading[3] >> 4 == 15 ? 4 : 1) * output::maxCallBytes + 1;
    chosen.sharing.readChunkBytes = std::max<size_t>(*chosen.sharing.readChunkBytes, 1 << 16);
  }
  return chosen;
}

void holdToOneCpu(bool together) {
#ifdef __linux__
  struct masks {
    cpu_set_t given, one;
    masks() {
      sched_getaffinity(0, sizeof given, &given);
      CPU_ZERO(&one);
      int cpu = sched_getcpu();
      if (cpu < 0 || !CPU_ISSET(cpu, &given))
        one = given;
      else
        CPU_SET(cpu, &one);
    }
  };
  static const masks chosen;
  sched_setaffinity(0, sizeof(cpu_set_t), together ? &chosen.one : &chosen.given);
#else
  (void)together;
#endif
}

workers& teamOf(size_t threads, bool together) {
  // A team's helpers start on the CPUs their first work's caller had, and keep them.
  static workers onOne[maxThreads] = {workers(1), workers(2), workers(3), workers(4)};
  static workers apart[maxThreads] = {workers(1), workers(2), workers(3), workers(4)};
  return (together ? onOne : apart)[threads - 1];
}

int skip(const char* target) {
  static const char* const given = std::getenv("NATJOIN_FUZZ_REPLAY");
  static const bool replay = given != nullptr && *given != '\0';
  if (replay) {
    std::fprintf(stderr, "%s: the corpus holds an input that the target skips\n", target);
    std::abort();
  }
  return -1;
}

}  // namespace fuzzSettings
