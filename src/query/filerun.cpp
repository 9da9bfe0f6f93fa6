// natjoin's run on files: the input read whole and copied to the output, the catalog of
// declared tables built, the join list evaluated from left to right and the result written
// under the name "result". One team of threads serves every part of the run in turn, each
// part sharing its work once it passes that part's threshold.
#include "query/filerun.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string_view>
#include <vector>

#include "io/input.h"
#include "io/output.h"
#include "model/catalog.h"
#include "query/driver.h"
#include "runtime/parallel.h"
#include "spill/budget.h"

int runOnFiles(const char* inputPath, const char* outputPath, const runEnvironment& environment,
               const fileRunSettings& settings) {
  std::shared_ptr<const inputText> text = openInput(inputPath, outputPath);
  if (!text) return -1;

  int outputFd = ::open(outputPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (outputFd < 0) return -1;
  memoryPlan memory = memoryPlanOf(environment);
  output out(outputFd, memory.blockBytes);
  out.mirror(text->view(), text->file());

  workers team(memory.threads);  // kept idle between the parts of the run they share
  copyLines(text, out, sharing::of(team, settings.copyWorthSharing));
  lineReader lines(text->view());
  std::vector<std::string_view> joinList = readJoinList(lines);

  catalog tables;
  readPlan plan{sharing::of(team, settings.readWorthSharing)};  // not the machine's default
  if (settings.readChunkBytes) plan.chunkBytes = *settings.readChunkBytes;
  readDeclarations(lines, text, tables, plan);
  evaluate(tables, joinList, out,
           spillSettingsOf(memory, environment, sharing::of(team, settings.joinWorthSharing)));
  out.close();
  return 0;
}
