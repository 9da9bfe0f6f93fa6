// The natjoin-csv run. Its threads are the core's (runtime/parallel.h: as many as the CPUs the
// process may use, with small stacks, and the work all done on one when none can be started).
// The inputs are read and surveyed side by side (inputs.h); the types are then settled per
// column name over all files, the plan described when asked (outline.h), and the chunks encoded
// into natjoin data lines, again side by side, each into its own room in its file's buffer: the
// survey gave each chunk's encoded size, so a file's lines come out as one text. A file's buffer
// is on the heap while the memory budget has room for it, else a mapped temporary file (see
// linesRoom), since the lines are about as large as the file. Only then is the result opened,
// so that a fault in any input leaves it untouched; a fault after that removes a result that
// the run created, and leaves one that was there before as far as it was written. The join's
// threads turn each row they print back into CSV as they go (decoder.h), so the result streams
// to its file in order and is never held whole.
#include "csv/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "base/errors.h"
#include "csv/columns.h"
#include "csv/decoder.h"
#include "csv/encoder.h"
#include "csv/encoding.h"
#include "csv/engine.h"
#include "csv/failure.h"
#include "csv/inference.h"
#include "csv/inputs.h"
#include "csv/outline.h"
#include "csv/progress.h"
#include "csv/readingfile.h"
#include "csv/resultfile.h"
#include "io/tempfile.h"
#include "join/join.h"
#include "runtime/environment.h"
#include "runtime/parallel.h"
#include "spill/budget.h"

namespace {

// Refuses a result that is one of the inputs, which opening it would truncate.
void refuseOverwritingInput(const joinRequest& request) {
  struct stat resultInfo, inputInfo;
  if (request.result == "-" || ::stat(request.result.c_str(), &resultInfo) != 0) return;
  for (const std::string& input : request.inputs) {
    if (::stat(input.c_str(), &inputInfo) == 0 && inputInfo.st_dev == resultInfo.st_dev &&
        inputInfo.st_ino == resultInfo.st_ino && S_ISREG(resultInfo.st_mode)) {
      throw csvError{request.result + ": is also an input; it would be overwritten"};
    }
  }
}

// The least left rows (or left times right rows, for a cross product) whose printing is shared
// among threads: fewer than natjoin's own, since here every result row is also decoded into
// CSV by the thread that prints it, which costs more than the row's bytes do in natjoin.
constexpr size_t printWorthSharing = size_t(1) << 10;

// The column types of every file's kept columns: the chunks' flags combined, then settled over
// the files. Under --left, a column that a later join may meet empty in a row without partners
// is text, so that an empty field there is a value like any other.
std::vector<std::vector<char>> typesOf(const std::vector<inputFile>& files,
                                       const chainOutline& outline, bool left) {
  std::vector<std::vector<std::string>> names;
  std::vector<std::vector<char>> allInt;
  std::unordered_set<std::string> emptyMayMeet;
  if (left) emptyMayMeet.insert(outline.broughtThenShared.begin(), outline.broughtThenShared.end());
  for (const inputFile& file : files) {
    names.push_back(file.columns.names);
    std::vector<char>& flags = allInt.emplace_back(file.columns.names.size(), 1);
    for (size_t column = 0; column < flags.size(); ++column) {
      for (const chunkSurvey& survey : file.surveys)
        flags[column] = flags[column] && survey.allInt[file.columns.fields[column]];
      if (emptyMayMeet.count(file.columns.names[column])) flags[column] = 0;
    }
  }
  return settleTypes(names, allInt);
}

std::string planOf(const std::vector<inputFile>& files, const std::vector<std::vector<char>>& types,
                   const chainOutline& outline, const joinRequest& request) {
  std::vector<inputSummary> inputs;
  for (size_t index = 0; index < files.size(); ++index) {
    size_t rows = 0;
    for (const chunkSurvey& survey : files[index].surveys) rows += survey.rows;
    inputs.push_back({files[index].name, rows, files[index].columns.names, types[index]});
  }
  std::string text = describePlan(outline, inputs, request.left);
  if (!request.chosen.empty()) {
    text += "written: columns ";
    for (const std::string& name : request.chosen)
      text += (&name == &request.chosen[0] ? "" : ", ") + name;
    text += "\n";
  }
  return text;
}

// Room for `size` bytes of a file's encoded lines: on the heap while the lines held there so
// far, `held`, stay within half the budget, the other half being the join's; else in a temporary
// file in `directory`, mapped, whose pages the system may write out and drop, so that a file
// larger than memory is encoded and joined all the same.
tempFile::writableMapping linesRoom(size_t size, uint64_t& held, uint64_t budget,
                                    const std::string& directory) {
  if (size <= budget / 2 - std::min(held, budget / 2)) {
    held += size;
    std::shared_ptr<char[]> buffer(new char[size + 1]);
    return {buffer, buffer.get()};
  }
  try {
    return tempFile(directory).mapForWriting(size);
  } catch (const ioError& failure) {
    throwTemporaryFault(directory, failure);
  }
}

// The read inputs as tables for the join, within `budget` (see linesRoom); their bytes are
// given back once encoded.
std::vector<encodedTable> encodeInputs(std::vector<inputFile>& files,
                                       const std::vector<chunkRef>& work,
                                       const std::vector<std::vector<char>>& types,
                                       const sharing& among, uint64_t budget,
                                       const std::string& tempDirectory) {
  // Each file's lines go into one room, each chunk's into its own place of its exact size.
  std::vector<encodedTable> tables(files.size());
  std::vector<std::vector<size_t>> offsets(files.size());
  std::vector<char*> buffers(files.size());
  uint64_t held = 0;
  for (size_t index = 0; index < files.size(); ++index) {
    const inputFile& file = files[index];
    encodedTable& table = tables[index];
    table.name = tableNameOf(file.path);
    for (const std::string& name : file.columns.names)
      table.columns.push_back(encoding::encodeName(name));
    table.isInt = types[index];
    size_t total = 0;
    for (const chunkSurvey& survey : file.surveys) {
      offsets[index].push_back(total);
      total += encodedSize(survey, file.columns.fields, table.isInt);
    }
    offsets[index].push_back(total);
    tempFile::writableMapping room = linesRoom(total, held, budget, tempDirectory);
    buffers[index] = room.bytes;
    table.owner = room.owner;
    table.lines = std::string_view(room.bytes, total);
  }
  forEachIndex(among, work.size(), [&](size_t index) {
    auto [file, chunk] = work[index];
    readingFile reading(files[file].name.c_str());
    char* begin = buffers[file] + offsets[file][chunk];
    const inputFile& input = files[file];
    char* end =
        encodeChunk(input.chunks[chunk], input.delimiter, input.columns.fields, types[file], begin);
    if (end != buffers[file] + offsets[file][chunk + 1]) {
      throw csvError{"internal error: an encoded chunk is not of its surveyed size"};
    }
  });
  for (inputFile& file : files) file.owner.reset();
  return tables;
}

// The result file, open for writing, and whether this run created it.
struct openedResult {
  int fd;
  bool created;
};

openedResult openResult(const std::string& path) {
  if (path == "-") return {STDOUT_FILENO, false};
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags | O_EXCL, 0666);
  bool created = fd >= 0;
  if (!created && errno == EEXIST) fd = ::open(path.c_str(), flags | O_TRUNC, 0666);
  if (fd < 0) throw csvError{path + ": cannot write: " + std::strerror(errno)};
  return {fd, created};
}

// Removes the result of a failed run where the run created it as a regular file and the path
// still names that file: a partial result then never looks like a whole one. A file that was
// there before is left as far as the run wrote it; so is anything that is not a regular file.
void removeCreatedResult(const std::string& path, const struct stat& created) {
  struct stat now;
  if (S_ISREG(created.st_mode) && ::stat(path.c_str(), &now) == 0 && now.st_dev == created.st_dev &&
      now.st_ino == created.st_ino)
    ::unlink(path.c_str());
}

// The result columns that --columns chose, as indices into `names`; all of them when none.
std::vector<uint32_t> writtenColumns(const std::vector<std::string>& chosen,
                                     const std::vector<std::string>& names) {
  std::vector<uint32_t> written;
  if (chosen.empty()) {
    for (size_t column = 0; column < names.size(); ++column) written.push_back(uint32_t(column));
    return written;
  }
  std::unordered_map<std::string, uint32_t> columnOf;
  for (size_t column = 0; column < names.size(); ++column)
    columnOf.emplace(names[column], uint32_t(column));
  for (const std::string& name : chosen) {
    auto found = columnOf.find(name);
    if (found == columnOf.end())
      throw csvError{"--columns: the result has no column \"" + name + "\""};
    written.push_back(found->second);
  }
  return written;
}

// The kind of each result column, from the inputs' columns in the outline's order.
std::vector<char> resultKinds(const std::vector<inputFile>& files,
                              const std::vector<std::vector<char>>& types,
                              const std::vector<std::string>& resultNames) {
  std::unordered_map<std::string, char> kindOf;
  for (size_t file = 0; file < files.size(); ++file)
    for (size_t column = 0; column < types[file].size(); ++column)
      kindOf.emplace(files[file].columns.names[column], types[file][column]);
  std::vector<char> kinds;
  for (const std::string& name : resultNames) kinds.push_back(kindOf.at(name));
  return kinds;
}

void writeError(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void joinFiles(const joinRequest& request) {
  refuseOverwritingInput(request);
  const runEnvironment environment = runEnvironment::ofProcess();
  workers team(memoryPlanOf(environment).threads);  // kept idle between the steps they share
  progressLine progress(request.progress);
  std::vector<chunkRef> work;
  // Half the budget for the texts read, the other half for the join, as with encoded lines.
  heapShare share(memoryPlanOf(environment).budget / 2, environment.tempDirectory);
  std::vector<inputFile> files = readInputs(request, sharing::of(team, 0), work, progress, share);
  std::vector<std::vector<std::string>> names;
  for (const inputFile& file : files) names.push_back(file.columns.names);
  chainOutline outline = outlineOf(names);
  std::vector<std::vector<char>> types = typesOf(files, outline, request.left);
  std::vector<uint32_t> written = writtenColumns(request.chosen, outline.resultNames);
  if (request.explainOnly || request.verbose) {
    std::string plan = planOf(files, types, outline, request);
    if (request.explainOnly) {
      std::fwrite(plan.data(), 1, plan.size(), stdout);
      return;
    }
    writeError(plan);
  }
  char delimiter = delimiterOf(request.result, request.tab);
  std::vector<std::string> writtenNames;
  for (uint32_t column : written) writtenNames.push_back(outline.resultNames[column]);
  csvDecoder decoder(resultKinds(files, types, outline.resultNames), written, delimiter);
  progress.countRows(decoder.rows);
  std::vector<encodedTable> tables =
      encodeInputs(files, work, types, sharing::of(team, 0), memoryPlanOf(environment).budget,
                   environment.tempDirectory);
  openedResult result = openResult(request.result);
  struct stat createdInfo {};
  if (result.created && ::fstat(result.fd, &createdInfo) != 0) createdInfo.st_mode = 0;
  const std::string resultName = shownName(request.result, "standard output");
  try {
    resultFile marked(resultName.c_str(), result.created ? request.result.c_str() : nullptr,
                      createdInfo);
    printJoin(tables, request.left, csvHeaderRow(writtenNames, delimiter), decoder, result.fd,
              resultName, sharing::of(team, printWorthSharing), environment);
  } catch (...) {
    if (result.created) removeCreatedResult(request.result, createdInfo);
    throw;
  }
  progress.stop();
  if (request.verbose) writeError("rows written: " + std::to_string(decoder.rows.load()) + "\n");
}
