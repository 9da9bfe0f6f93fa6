// Coverage-guided fuzz target for the library below the driver, in memory and with the work
// shared among threads at any size. The first four bytes of an input choose how it is run, the
// rest is the input text:
//   byte 0: the number of threads, 1 + byte % 4; and where they run: apart, on any of the
//           process's CPUs, when (byte >> 2) % 4 is 3, else together on one CPU;
//   byte 1: the least work worth sharing: low nibble for the join (right rows to index, base rows
//           to print), high nibble for reading (bytes of data lines), each from minWorkOf;
//   byte 2: the bytes of a reading chunk, 1 + byte;
//   byte 3: the size of an output block, from blockSizeOf.
// The text is then read and the join list evaluated by the driver's own steps (driver.h, with
// no memory budget, so every join runs in memory), and everything printed into an in-memory
// output, which must
// equal, byte for byte, what the independent model (input_model.h) gives: the copy, the
// header and the rows of the tests' nested-loop reference join. Where the model would cost too
// much to give the rows, the output must equal that of a run on one thread instead. A team of
// threads for each thread count is kept across inputs: starting threads would cost more than
// most runs, and a team wakes all its threads for each piece of work. Handing a piece to a
// thread on another CPU costs tens of microseconds on a virtual machine, more than the piece of
// a small input, and more than doubles the time of a run: so three inputs in four run their
// threads together on one CPU (they still interleave wherever a thread waits, and the thread
// sanitizer sees every access that no order protects, whatever the schedule), the fourth apart.
// A failed property aborts, so libFuzzer keeps the input as a crash.
#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/driver.h"
#include "input_model.h"
#include "io/input.h"
#include "io/output.h"
#include "join/join.h"
#include "model/catalog.h"
#include "model/table.h"
#include "runtime/parallel.h"
#include "text/datalines.h"
#include "text/header.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "natjoin library fuzz property failed: %s\n", what);
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", int(detail.size()), detail.data());
  std::abort();
}

constexpr size_t settingBytes = 4;
// Tighter than the driver target's: a run of a millisecond or two, so that fuzzing is fast.
constexpr inputModel::limits bounds{1'000, 256, 20'000, 20'000, 500'000};
constexpr size_t maxThreads = 4;

// How one input is run.
struct settings {
  size_t threads = 1;
  bool together = false;  // all threads on one CPU
  size_t joinMinWork = 0;
  size_t readMinWork = 0;
  size_t chunkBytes = 1;
  size_t blockSize = 1;
};

// Zero or small, so that even a tiny input shares its work; now and then the tool's own.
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

settings settingsOf(const uint8_t* bytes) {
  settings chosen;
  chosen.threads = 1 + bytes[0] % maxThreads;
  chosen.together = (bytes[0] >> 2) % 4 != 3;
  chosen.joinMinWork = minWorkOf(bytes[1] & 15, joinChain::worthSharing);
  chosen.readMinWork = minWorkOf(bytes[1] >> 4, readPlan::worthSharing);
  chosen.chunkBytes = 1 + size_t(bytes[2]);
  chosen.blockSize = blockSizeOf(bytes[3]);
  return chosen;
}

// The whole output for `input` under `chosen`, on threads of `team`.
std::string run(std::string_view input, const settings& chosen, workers& team) {
  auto text = std::make_shared<const inputText>(input);
  output out(-1, chosen.blockSize);
  copyLines(text, out);
  lineReader lines(text->view());
  std::string_view queryLine;
  lines.next(queryLine);
  std::vector<std::string_view> joinList = splitTokens(queryLine);
  if (!joinList.empty()) joinList.erase(joinList.begin());

  readPlan plan;
  plan.among = sharing{chosen.threads, chosen.readMinWork, &team};
  plan.chunkBytes = chosen.chunkBytes;
  catalog tables;
  readDeclarations(lines, text, tables, plan);
  // No budget: every join in memory, as the tool runs it without a memory limit.
  evaluate(tables, joinList, out, sharing{chosen.threads, chosen.joinMinWork, &team}, UINT64_MAX);
  out.close();
  return out.str();
}

// Holds the calling thread, and every thread it starts from now on, to one CPU (the one it ran
// on when first asked), or lets it run on the CPUs the process was given. A team's helpers are
// started by the calling thread, so they keep the CPUs it had when they started.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One set of teams whose threads run together on one CPU, one whose threads run apart.
  static workers together[maxThreads] = {workers(1), workers(2), workers(3), workers(4)};
  static workers apart[maxThreads] = {workers(1), workers(2), workers(3), workers(4)};
  if (size < settingBytes) return -1;
  settings chosen = settingsOf(data);
  holdToOneCpu(chosen.together);
  workers* teams = chosen.together ? together : apart;
  workers& team = teams[chosen.threads - 1];
  std::string_view input(reinterpret_cast<const char*>(data) + settingBytes, size - settingBytes);
  inputModel::modelResult expected = inputModel::model(input, bounds);
  if (expected.tooBig) return -1;  // legitimate, but too slow to judge: kept out of the corpus

  std::string got = run(input, chosen, team);
  std::string_view rest(got);
  if (rest.substr(0, expected.copy.size()) != expected.copy) fail("the copy of the input differs");
  rest.remove_prefix(expected.copy.size());
  if (rest.substr(0, 1) != "\n") fail("no empty line after the copy");
  rest.remove_prefix(1);
  if (rest.substr(0, expected.header.size()) != expected.header)
    fail("the header line differs", rest.substr(0, rest.find('\n')));
  rest.remove_prefix(expected.header.size());
  if (expected.rowsKnown) {
    if (rest != expected.rows) fail("the row lines differ from the nested-loop model");
  } else if (chosen.threads > 1) {
    settings alone = chosen;
    alone.threads = 1;
    if (run(input, alone, teams[0]) != got) fail("the output differs from that of one thread");
  }
  return 0;
}
