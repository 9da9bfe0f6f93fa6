// natjoin's run on many ranks. The output file is the copy of the input, an empty line and the
// result table; the ranks lay it out between them so that each writes two stretches of it:
//
//   [copy 0][copy 1] ... [copy K-1] "\n" header [rows 0][rows 1] ... [rows K-1]
//
// Rank r copies the r-th share of the input's lines (shares.h) and writes the result rows of the
// r-th share of the base rows (rankchain.h), the only ones of the base it reads (rankinput.h),
// which come in the order natjoin gives them, since a base row's result rows are all produced
// together and before those of the next base row. Rank 0 also writes the empty line and the header.
//
// The copies' sizes are known before the join, and so is where rank 0's rows start: rank 0
// prints its stretch straight into the file as natjoin does (directstretch.h), beginning with
// its copy when nothing lies between them (one rank). Every other rank's rows go to a temporary
// file first, since their place waits on the sizes of the rows before them; MPI_Exscan of the
// sizes then places them, and MPI_File_write_at_all writes them and the copies.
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
#include "mpi/directstretch.h"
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

// What one rank writes through MPI-IO once the join is done, each as pieces: its copy of input
// lines (none where rank 0 wrote it in its own stretch) and its result rows; and where they go.
struct rankBytes {
  std::vector<std::string_view> copy;
  std::vector<std::string_view> rows;
  tempFile::mapping rowFile;  // keeps `rows` alive
  uint64_t copyAt = 0;
  uint64_t rowsAt = 0;
};

uint64_t sizeOf(const std::vector<std::string_view>& pieces) {
  uint64_t bytes = 0;
  for (std::string_view piece : pieces) bytes += piece.size();
  return bytes;
}

// The memory plan of a rank in `environment`: its budget as NATJOIN_MEMORY gives it, else the
// machine's shared among the ranks that run on the same machine, which all see the same room.
memoryPlan rankPlan(const ranks& world, const runEnvironment& environment) {
  memoryPlan memory = memoryPlanOf(environment);
  if (!environment.memorySetting) memory.budget /= uint64_t(std::max(world.onThisMachine(), 1));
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
  std::vector<uint64_t> sectionEnds;
  world.together([&] {
    copy =
        copyOf(whole, world.rank(), world.count(), sharing::of(team, thresholds.copyWorthSharing));
    sectionEnds = sectionEndsOf(whole, world.rank(), world.count());
  });
  sectionEnds = world.gatherAll(sectionEnds);
  world.together([&] {
    lineReader lines(whole);
    joinList = readJoinList(lines);
    deferred = readRankDeclarations(lines, text, chain.tables, joinList, sectionEnds, plan);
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

// The sink of this rank's result: rank 0's own stretch of the file (after its copy, when nothing
// lies between them), any other rank's temporary file. Collective.
struct rankSink {
  std::optional<directStretch> stretch;
  std::optional<tempFile> rowFile;
  std::optional<output> out;

  rankSink(const char* outputPath, const std::shared_ptr<const inputText>& text, const ranks& world,
           const runEnvironment& environment, const memoryPlan& memory, rankBytes& mine) {
    world.together([&] {
      if (world.rank() != 0) {
        rowFile.emplace(environment.tempDirectory);
        out.emplace(rowFile->duplicate(), memory.blockBytes);
        return;
      }
      const bool withCopy = mine.copyAt + sizeOf(mine.copy) == mine.rowsAt;
      stretch.emplace(outputPath, withCopy ? mine.copyAt : mine.rowsAt);
      out.emplace(stretch->writer(), memory.blockBytes);
      if (withCopy) {
        out->mirror(text->view(), text->file());
        for (std::string_view piece : mine.copy) out->writeShared(piece, text);
        mine.copy.clear();
      }
      out->put('\n');
    });
  }

  // Closes the sink and leaves the rows still to write, and their size, in `mine`. Collective.
  uint64_t finish(const ranks& world, rankBytes& mine) {
    uint64_t rowBytes = 0;
    world.together([&] {
      out->close();
      if (stretch) {
        rowBytes = stretch->end() - mine.rowsAt;
        return;
      }
      mine.rowFile = rowFile->map();
      std::string_view printed = mine.rowFile.bytes;
      mine.rows = {printed.substr(printed.find('\n') + 1)};  // rank 0 wrote the header
      rowBytes = mine.rows[0].size();
    });
    return rowBytes;
  }
};

// Reads this rank's part of the input, evaluates the chain for its share of the base rows and
// gives what is left to write, with its places. Collective.
rankBytes joinShare(const std::shared_ptr<const inputText>& text, const char* outputPath,
                    const ranks& world, const runEnvironment& environment,
                    const memoryPlan& memory) {
  workers team(memory.threads);
  const fileRunSettings thresholds;
  const spillSettings settings =
      spillSettingsOf(memory, environment, sharing::of(team, thresholds.joinWorthSharing));
  rankBytes mine;
  rankChain chain;
  mine.copy = readShare(text, world, settings, team, chain);
  const uint64_t copyBytes = sizeOf(mine.copy);
  mine.copyAt = world.before(copyBytes);
  mine.rowsAt = world.total(copyBytes);  // rank 0's; the others' once the rows are counted
  rankSink sink(outputPath, text, world, environment, memory, mine);
  // Ranks of one machine map the input from one page cache: a row's offset in it stands for
  // its text. Across machines, each would read every page of the input that holds such rows.
  const bool oneMachine = world.onThisMachine() == world.count();
  printShare(chain.steps, chain.baseShared, chain.shared,
             oneMachine ? text->view() : std::string_view(), *sink.out, world, settings);
  uint64_t rowBytes = sink.finish(world, mine);
  mine.rowsAt += world.before(rowBytes);
  return mine;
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
  bool done =
      world.allDid([&] { mine = joinShare(text, outputPath, world, environment, memory); }) &&
      world.allDid([&] { file->writeAt(mine.copyAt, mine.copy); }) &&
      world.allDid([&] { file->writeAt(mine.rowsAt, mine.rows); });
  return world.allDid([&] { file->close(); }) && done;
}
