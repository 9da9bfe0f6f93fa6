// Coverage-guided fuzz target for the library below the driver, with the work shared among
// threads at any size and the joins given any memory budget. The first bytes of an input choose
// how it is run (settings.h: threads, thresholds, chunk and block sizes, the budget, and whether
// the output goes to a real file, with or without the writer's thread); the rest is the input
// text. The text is then read and the join list evaluated by the driver's own steps (driver.h),
// and everything printed into the output, which must equal, byte for byte, what the independent
// model (input_model.h) gives: the copy, the header and the rows of the tests' nested-loop
// reference join, whether the joins ran in memory or through temporary files. Where the model
// would cost too much to give the rows, the output must equal that of a run on one thread in
// memory instead. Written to a file, the input is read from a file too, so that its copy may go
// file to file; a lead-in of more than a megabyte starts the writer's thread, whose queue the
// run's blocks then pass through.
// A failed property aborts, so libFuzzer keeps the input as a crash.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input_model.h"
#include "io/input.h"
#include "io/output.h"
#include "join/join.h"
#include "model/catalog.h"
#include "model/table.h"
#include "query/driver.h"
#include "runtime/environment.h"
#include "runtime/parallel.h"
#include "scratch.h"
#include "settings.h"
#include "spill/budget.h"
#include "text/datalines.h"
#include "text/header.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "natjoin library fuzz property failed: %s\n", what);
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", int(detail.size()), detail.data());
  std::abort();
}

using fuzzSettings::settings;

// Tighter than the driver target's: a run of a millisecond or two, so that fuzzing is fast.
constexpr inputModel::limits bounds{1'000, 256, 20'000, 20'000, 500'000};

// Bytes written before the run's own when the writer's thread is to start: more than the
// output writes as they come before it starts one.
const std::string& leadIn() {
  static const std::string bytes(output::maxCallBytes + 1, '#');
  return bytes;
}

// Reads the declarations of `text` and evaluates its join list into `out`, as the driver does.
void runInto(const std::shared_ptr<const inputText>& text, output& out, const settings& chosen,
             workers& team) {
  copyLines(text, out, sharing{chosen.threads, chosen.readMinWork, &team});
  lineReader lines(text->view());
  std::string_view queryLine;
  lines.next(queryLine);
  std::vector<std::string_view> joinList = splitTokens(queryLine);
  if (!joinList.empty()) joinList.erase(joinList.begin());

  // Built from its sharing: a default plan would ask the machine for its CPUs on every run.
  readPlan plan{sharing{chosen.threads, chosen.readMinWork, &team}, chosen.chunkBytes};
  catalog tables;
  readDeclarations(lines, text, tables, plan);
  memoryPlan memory{chosen.threads, output::fileBlockBytes(std::nullopt), chosen.budget};
  // Read once: reading the limits and the cgroup's files again costs more than many a run.
  static const runEnvironment environment = runEnvironment::ofProcess();
  evaluate(
      tables, joinList, out,
      spillSettingsOf(memory, environment, sharing{chosen.threads, chosen.joinMinWork, &team}));
  out.close();
}

// The whole output for `input` under `chosen`, on threads of `team`.
std::string run(std::string_view input, const settings& chosen, workers& team) {
  if (!chosen.toFile) {
    output out(-1, chosen.blockSize);
    runInto(std::make_shared<const inputText>(input), out, chosen, team);
    return out.str();
  }
  static const std::string inPath = scratch::path("library.in");
  static const std::string outPath = scratch::path("library.out");
  scratch::writeFile(inPath, input);
  int inFd = open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
  int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (inFd < 0 || outFd < 0) fail("cannot open the scratch files");
  std::shared_ptr<const inputText> text = inputText::read(inFd);
  close(inFd);
  {
    output out(outFd, chosen.blockSize);
    out.mirror(text->view(), text->file());
    // One piece, not block by block: a block of a few bytes would take a megabyte of calls.
    if (chosen.leadIn) out.writeShared(leadIn(), nullptr);
    runInto(text, out, chosen, team);
  }
  static std::string written;  // kept from run to run, with its megabyte when a lead-in came
  scratch::readFile(outPath, written);
  if (!chosen.leadIn) return written;
  if (written.compare(0, leadIn().size(), leadIn()) != 0) fail("the lead-in differs");
  return written.substr(leadIn().size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < fuzzSettings::bytes) return -1;  // no run to choose: libFuzzer tries the empty input
  settings chosen = fuzzSettings::of(data);
  fuzzSettings::holdToOneCpu(chosen.together);
  std::string_view input(reinterpret_cast<const char*>(data) + fuzzSettings::bytes,
                         size - fuzzSettings::bytes);
  inputModel::modelResult expected = inputModel::model(input, bounds);
  if (expected.tooBig)
    return fuzzSettings::skip(
        "fuzz_library");  // legitimate, but too slow to judge: kept out of the corpus

  std::string got = run(input, chosen, fuzzSettings::teamOf(chosen.threads, chosen.together));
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
  } else if (chosen.threads > 1 || chosen.budget != UINT64_MAX || chosen.toFile) {
    settings alone;  // one thread, in memory, with no budget
    alone.blockSize = chosen.blockSize;
    if (run(input, alone, fuzzSettings::teamOf(1, chosen.together)) != got)
      fail("the output differs from that of one thread in memory");
  }
  return 0;
}
