// natjoin's run on many ranks. The output file is the copy of the input, an empty line and the
// result table; the ranks lay it out between them so that each writes two stretches of it:
//
//   [copy 0][copy 1] ... [copy K-1] "\n" header [rows 0][rows 1] ... [rows K-1]
//
// Rank r copies the r-th share of the input's lines (shares.h) and writes the result rows of the
// r-th share of the base rows (rankchain.h), the only ones of the base it reads (rankinput.h),
// which come in the order natjoin gives them, since a base row's result rows are all produced
// together and before those of the next base row. Rank 0 also writes the empty line and the header.
// A rank's rows go to a temporary file first, whose size is then its share's size; MPI_Exscan of
// the sizes places every stretch.
//
// A self-join builds the running result before the last step, on every rank, and the last
// step's base is what the ranks share out. Every step between the collective calls runs under
// ranks::allDid or ranks::together, so a fault on one rank ends the run on all of them at the
// same point.
#include "mpi/run.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "io/input.h"
#include "io/output.h"
#include "io/tempfile.h"
#include "join/join.h"
#include "model/catalog.h"
#include "mpi/rankchain.h"
#include "mpi/rankinput.h"
#include "mpi/rankplan.h"
#include "mpi/sharedfile.h"
#include "mpi/shares.h"
#include "query/driver.h"
#include "query/filerun.h"
#include "runtime/environment.h"
#include "runtime/parallel.h"
#include "spill/budget.h"

namespace {

// What one rank writes: its copy of input lines and its result rows, each as pieces.
struct rankBytes {
  std::vector<std::string_view> copy;
  std::vector<std::string_view> rows;
  tempFile::mapping rowFile;  // keeps `rows` alive
};

// The memory plan of a rank in `environment`: its budget as NATJOIN_MEMORY gives it, else the
// machine's shared among the ranks that run on the same machine, which all see the same room.
memoryPlan rankPlan(const ranks& world, const runEnvironment& environment) {
  memoryPlan memory = memoryPlanOf(environment);
  if (environment.memorySetting) return memory;
  MPI_Comm machine;
  int local = 1;
  if (MPI_Comm_split_type(world.communicator(), MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &machine) ==
      MPI_SUCCESS) {
    MPI_Comm_size(machine, &local);
    MPI_Comm_free(&machine);
  }
  memory.budget /= uint64_t(std::max(local, 1));
  return memory;
}

// What a rank joins: the chain over the tables it read, and how it shares the joins.
struct rankChain {
  catalog tables;
  chainSteps steps;
  bool baseShared = false;   // the base holds this rank's share of its rows alone
  std::vector<bool> shared;  // by join: its right table holds this rank's share alone
};

// Reads the declarations and this rank's part of the tables into `chain`, and gives the copy
// of input lines this rank writes. Collective.
std::vector<std::string_view> readShare(const std::shared_ptr<const inputText>& text,
                                        const ranks& world, const spillSettings& settings,
                                        workers& team, rankChain& chain) {
  const std::string_view whole = text->view();
  const fileRunSettings thresholds;  // a rank shares its parts as natjoin does
  std::vector<std::string_view> copy;
  std::vector<std::string_view> joinList;
  const readPlan plan{sharing::of(team, thresholds.readWorthSharing)};
  deferredTables deferred;
  world.together([&] {
    copy =
        copyOf(whole, world.rank(), world.count(), sharing::of(team, thresholds.copyWorthSharing));
    lineReader lines(whole);
    joinList = readJoinList(lines);
    deferred = readRankDeclarations(lines, text, chain.tables, joinList, plan);
  });
  chain.shared = partitionedJoins(deferred, chain.tables, joinList, world, settings.budget,
                                  settings.among.threads);
  chain.baseShared = deferred.base.into != nullptr;
  world.together([&] {
    readDeferred(deferred, chain.shared, plan, world.rank(), world.count());
    chain.steps = prepareChain(chain.tables, joinList, settings);
    // A self-join's chain is shorter than its join list; it shares no right table.
    chain.shared.resize(chain.steps.rights.size(), false);
  });
  return copy;
}

// Reads this rank's part of the input, evaluates the chain for its share of the base rows into
// a temporary file and returns the pieces this rank writes. Collective.
rankBytes joinShare(const std::shared_ptr<const inputText>& text, const ranks& world,
                    const runEnvironment& environment, const memoryPlan& memory) {
  workers team(memory.threads);
  const fileRunSettings thresholds;
  const spillSettings settings =
      spillSettingsOf(memory, environment, sharing::of(team, thresholds.joinWorthSharing));
  rankBytes mine;
  rankChain chain;
  mine.copy = readShare(text, world, settings, team, chain);
  std::optional<tempFile> rowFile;
  std::optional<output> sink;
  world.together([&] {
    rowFile.emplace(environment.tempDirectory);
    sink.emplace(rowFile->duplicate(), memory.blockBytes);
  });
  printShare(chain.steps, chain.baseShared, chain.shared, *sink, world, settings);
  world.together([&] {
    sink->close();
    mine.rowFile = rowFile->map();
  });
  std::string_view printed = mine.rowFile.bytes;
  // Rank 0 writes the empty line and the header; the others their rows alone.
  if (world.rank() == 0) {
    mine.rows = {"\n", printed};
  } else {
    mine.rows = {printed.substr(printed.find('\n') + 1)};
  }
  return mine;
}

uint64_t sizeOf(const std::vector<std::string_view>& pieces) {
  uint64_t bytes = 0;
  for (std::string_view piece : pieces) bytes += piece.size();
  return bytes;
}

}  // namespace

bool runOnRanks(const char* inputPath, const char* outputPath, const ranks& world,
                const runEnvironment& environment) {
  std::shared_ptr<const inputText> text;
  if (!world.allDid([&] {
        text = openInput(inputPath, outputPath);
        if (!text) throw ioError{EINVAL};
      }))
    return false;
  std::optional<sharedFile> file;
  if (!world.allDid([&] { file.emplace(outputPath, world); })) return false;

  const memoryPlan memory = rankPlan(world, environment);
  rankBytes mine;
  bool done = world.allDid([&] { mine = joinShare(text, world, environment, memory); });
  if (done) {
    uint64_t copyBytes = sizeOf(mine.copy);
    uint64_t copyTotal = world.total(copyBytes);
    uint64_t copyAt = world.before(copyBytes);
    uint64_t rowsAt = copyTotal + world.before(sizeOf(mine.rows));
    done = world.allDid([&] { file->writeAt(copyAt, mine.copy); }) &&
           world.allDid([&] { file->writeAt(rowsAt, mine.rows); });
  }
  return world.allDid([&] { file->close(); }) && done;
}
