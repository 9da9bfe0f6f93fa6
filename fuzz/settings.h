#pragma once
// How a fuzz target runs one input, read from the input's first bytes, and the teams of threads
// the targets keep across inputs.
#include <cstddef>
#include <cstdint>

#include "query/filerun.h"
#include "runtime/parallel.h"

namespace fuzzSettings {

// The bytes of an input that choose its run:
//   byte 0: the number of threads, 1 + byte % 4; and where they run: apart, on any of the
//           process's CPUs, when (byte >> 2) % 4 is 3, else together on one CPU;
//   byte 1: the least work worth sharing: low nibble for the join (right rows to index, base
//           rows to print), high nibble for reading (bytes of data lines), each from minWorkOf;
//   byte 2: the bytes of a reading chunk, 1 + byte;
//   byte 3: the size of an output block, from blockSizeOf;
//   byte 4: the memory budget of the joins (bits 0-2: 5 for none at all, 6 for a few bytes,
//           7 for a few KB, scaled by bits 3-4; any other value for no budget), whether the
//           output goes to a real file (bits 5 and 6 both set), and whether that file first
//           takes more than a megabyte, so that its writer's thread starts (bit 7 too).
constexpr size_t bytes = 5;
constexpr size_t maxThreads = 4;

struct settings {
  size_t threads = 1;
  bool together = false;  // all threads on one CPU
  size_t joinMinWork = 0;
  size_t readMinWork = 0;
  size_t chunkBytes = 1;
  size_t blockSize = 1;
  uint64_t budget = UINT64_MAX;
  bool toFile = false;
  bool leadIn = false;  // with toFile: a megabyte and more before the run's own bytes
};

// The settings that `leading` (at least `bytes` long) chooses.
settings of(const uint8_t* leading);

// The bytes of a whole-tool input (fuzz_natjoin) that choose its run:
//   byte 0: the CPUs the run may use, 1 + byte % 4; a memory budget of 0 bytes, so that every
//           join goes through temporary files, when (byte >> 2) % 4 is 3; and a table of more
//           than a megabyte after the input, whose copy starts the output's writer thread, when
//           byte >> 4 is 15;
//   byte 1: the least work worth sharing: low nibble for the copy (bytes of input), high nibble
//           for reading (bytes of data lines), each from minWorkOf;
//   byte 2: the bytes of a reading chunk, 1 + byte (64 KB at least with a table after the
//           input);
//   byte 3: the least work worth sharing for the join, from its low nibble; with the table after
//           the input, a high nibble of 15 makes it more than 4 MB, the piece of the input that
//           one thread searches when its copy is shared, so that several do.
constexpr size_t fileRunBytes = 4;

struct fileRun {
  fileRunSettings sharing;
  size_t cpus = 1;
  bool noBudget = false;   // NATJOIN_MEMORY=0
  size_t leadInBytes = 0;  // at least, of the table after the input; 0 for none
};

// The whole-tool run that `leading` (at least `fileRunBytes` long) chooses.
fileRun fileRunOf(const uint8_t* leading);

// Holds the calling thread, and every thread it starts from now on, to one CPU (the one it ran
// on when first asked), or lets it run on the CPUs the process was given. Handing a small piece
// of work to a thread on another CPU costs more than the piece; threads held to one CPU still
// interleave wherever one waits, and the thread sanitizer sees every unordered access whatever
// the schedule.
void holdToOneCpu(bool together);

// A team of `threads` threads kept across inputs, its threads on one CPU or apart: starting
// threads for each input would cost more than most runs.
workers& teamOf(size_t threads, bool together);

// What a target returns for an input it skips as legitimate but too slow to judge: -1, which keeps
// the input out of the corpus. When NATJOIN_FUZZ_REPLAY is set and not empty (a replay of a corpus
// that must hold no such input, see run.sh) it aborts instead, naming the target.
int skip(const char* target);

}  // namespace fuzzSettings
