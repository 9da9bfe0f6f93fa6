// Coverage-guided fuzz target for natjoin-csv's driver on files. The first byte of an input chooses
// whether the files are tab-separated (bit 0); the rest holds the texts of one to three CSV files,
// separated by NUL bytes (more are joined into the last). Each is written as a file and the files
// joined by joinFiles into a result file, as the tool does. The run must succeed exactly when every
// file is a table by the independent model (csv_model.h), else fail with a csvError; and the
// result, read back, must hold the records of the model's join: the reference nested-loop join of
// the tables with the types settled over all files. Joins whose model would pass 5,000 pairs of
// rows at any step are skipped and kept out of the corpus. A failed property aborts, so libFuzzer
// keeps the input as a crash.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv/driver.h"
#include "csv/failure.h"
#include "csv_model.h"
#include "scratch.h"
#include "settings.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "natjoin-csv driver fuzz property failed: %s\n", what);
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", int(detail.size()), detail.data());
  std::abort();
}

constexpr size_t maxFiles = 3;

// Holds the process to two of its CPUs before the tool first counts them: each run keeps a team
// of as many threads as it may use, and starting a dozen threads per input would cost more
// than the input; two still share the reading and run the decoder beside the join.
bool holdToTwoCpus() {
#ifdef __linux__
  cpu_set_t given, two;
  if (sched_getaffinity(0, sizeof given, &given) != 0) return false;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &given)) CPU_SET(cpu, &two), ++taken;
  return sched_setaffinity(0, sizeof two, &two) == 0;
#else
  return false;
#endif
}
constexpr double maxPairs = 5'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool held = holdToTwoCpus();
  (void)held;
  static const std::string resultPath = scratch::path("csvdriver-result.csv");
  static const std::vector<std::string> inputPaths = {scratch::path("csvdriver-a.csv"),
                                                      scratch::path("csvdriver-b.csv"),
                                                      scratch::path("csvdriver-c.csv")};
  if (size < 1) return -1;  // no run to choose: libFuzzer tries the empty input
  joinRequest request;
  request.tab = (data[0] & 1) != 0;
  request.result = resultPath;
  char delimiter = request.tab ? '\t' : ',';
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string_view> texts;
  while (texts.size() + 1 < maxFiles && rest.find('\0') != std::string_view::npos) {
    texts.push_back(rest.substr(0, rest.find('\0')));
    rest.remove_prefix(texts.back().size() + 1);
  }
  texts.push_back(rest);

  // The model's nested loops take every left row of each step times every right row, so the
  // bound is on each step's pairs (of a running result, bounded by the product of its rows).
  std::vector<std::vector<csvModel::record>> tables;
  double leftRows = 0, mostPairs = 0;
  for (std::string_view text : texts) {
    std::optional<std::vector<csvModel::record>> table = csvModel::readTable(text, delimiter);
    if (!table) continue;
    double rows = double(table->size() - 1);
    mostPairs = std::max(mostPairs, tables.empty() ? rows : leftRows * rows);
    leftRows = tables.empty() ? rows : leftRows * rows;
    tables.push_back(*table);
  }
  bool allTables = tables.size() == texts.size();
  // Legitimate, but slow to judge.
  if (allTables && mostPairs > maxPairs) return fuzzSettings::skip("fuzz_csvdriver");

  for (size_t index = 0; index < texts.size(); ++index) {
    scratch::writeFile(inputPaths[index], texts[index]);
    request.inputs.push_back(inputPaths[index]);
  }
  std::string fault;
  bool joined = true;
  try {
    joinFiles(request);
  } catch (const csvError& error) {
    joined = false;
    fault = error.message;
  }
  for (const std::string& path : request.inputs) unlink(path.c_str());
  if (joined != allTables)
    fail(joined ? "joined files that are not all tables" : "refused tables", fault);
  if (!joined) {
    if (access(resultPath.c_str(), F_OK) == 0) fail("a failed run left a result it created");
    return 0;
  }
  std::string written;
  scratch::readFile(resultPath, written);
  unlink(resultPath.c_str());
  std::optional<std::vector<csvModel::record>> got = csvModel::read(written, delimiter);
  if (!got || *got != csvModel::join(tables))
    fail("the result differs from the model's join", written);
  return 0;
}
