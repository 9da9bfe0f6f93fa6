// natjoin-csv RESULT INPUT...: the entry point. It prints the help or the version, or hands
// the request that options.h read to the driver; every fault arrives here as one
// csvError (or as memory running out, a table too large, a refusal of the system) and is printed
// as one line on standard error; no fault ends the process by a signal. Exit status: 0 when the
// result was written, 1 when a file could not be read or written or an input is not a table (with
// no line when the result's pipe was closed by its reader), 2 for a wrong command line.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "base/errors.h"
#include "csv/driver.h"
#include "csv/failure.h"
#include "csv/options.h"
#include "csv/readingfile.h"
#include "csv/resultfile.h"
#include "io/placedfile.h"
#include "io/signals.h"
#include "runtime/environment.h"
#include "runtime/thread.h"

#ifndef NATJOIN_VERSION
#define NATJOIN_VERSION "unknown"
#endif

namespace {

void writeError(const char* text) {
  ssize_t ignored = ::write(2, text, std::strlen(text));
  (void)ignored;
}

constexpr const char* helpText =
    "Usage: natjoin-csv [OPTION]... RESULT.csv INPUT.csv...\n"
    "Join the CSV files INPUT.csv... by natural join, from left to right, and write the\n"
    "result, with a header row, to RESULT.csv.\n"
    "\n"
    "Every file has a header row naming its columns. Two tables join on every column name\n"
    "they share (names compare exactly); tables that share none give their cross product.\n"
    "Rows come for each left row in order, with its partners in right-row order.\n"
    "\n"
    "A column is an integer column when every value it has, in every file, is a canonical\n"
    "32-bit integer (no leading zeros, no '+', from -2147483648 to 2147483647); otherwise it\n"
    "is text and compares byte for byte, so 7 and 007 differ. An empty field is empty text:\n"
    "there is no NULL, and empty fields join with each other.\n"
    "\n"
    "Fields follow RFC 4180: a field in double quotes may hold the delimiter, line ends and\n"
    "quotes (doubled). Lines end in LF or CRLF; a UTF-8 byte order mark is skipped. The\n"
    "result ends its lines in LF and quotes only the fields that need it. Every value comes\n"
    "out as it went in. A file whose name ends in .tsv is tab-separated; one in .gz or\n"
    ".zst is read as gzip or zstd data.\n"
    "\n"
    "A file named - is standard input (one input at most) or, as RESULT, standard output.\n"
    "\n"
    "  -t, --tab                 every file, the result too, is tab-separated\n"
    "      --rename INPUT:OLD=NEW\n"
    "                            call the column OLD of INPUT NEW before the join\n"
    "      --drop INPUT:COLUMN   leave the column COLUMN of INPUT out before the join\n"
    "                            (INPUT: its position from 1, or its name)\n"
    "  -c, --columns LIST        write these columns of the result, in this order\n"
    "                            (names after renaming, separated by commas, quoted as CSV)\n"
    "      --pad                 a row with fewer fields than its header gets empty ones\n"
    "      --left                keep every left row; one without partners gets empty\n"
    "                            fields for the right file's columns\n"
    "      --explain             print the plan of the joins on standard output and stop\n"
    "  -v, --verbose             print the plan on standard error, then the rows written\n"
    "  -q, --quiet               no progress line (shown on a terminal for long runs)\n"
    "  -h, --help                show this help and exit\n"
    "  -V, --version             show the version and exit\n"
    "\n"
    "Exit status: 0 when the result was written; 1 when a file cannot be read or written,\n"
    "or an input is not a table (a missing header row, a header naming a column twice, a\n"
    "row whose number of fields differs from the header's, a quote left open), or an\n"
    "option names a column that is not there; 2 for a wrong command line. Each fault is\n"
    "reported as one line on standard error, but for a result written into a pipe whose\n"
    "reader quits early: status 1, and no line. A result file that the run created is\n"
    "removed when the run fails after opening it.\n";

int usageError(const std::string& message) {
  std::fprintf(stderr, "natjoin-csv: %s (see natjoin-csv --help)\n", message.c_str());
  return 2;
}

// A mapped input that shrinks while it is read raises SIGBUS: a read error like any other,
// reported once (several threads may touch lost pages at once; all but the first wait for the
// exit) and naming the file that the faulting thread was reading. So does a copy into the
// mapping of a result on a memory file system that has run out of space (the space is checked
// before each window of the result is mapped, but another process may take it meanwhile): a
// write error, naming the result, which is removed as after any failed write.
void onBusError(int) {
  static std::atomic<bool> reported{false};  // a signal handler's only way to know
  if (reported.exchange(true))
    for (;;) ::pause();
  if (placedFile::copyingHere()) {
    const char* result = resultFile::shownName();
    writeError("natjoin-csv: ");
    writeError(result ? result : "the result");
    writeError(": cannot write: No space left on device\n");
    resultFile::removeCreated();
    _exit(1);
  }
  const char* path = readingFile::current();
  writeError("natjoin-csv: ");
  writeError(path ? path : "an input file");
  writeError(": changed while it was read\n");
  _exit(1);
}

// Prints `message` as natjoin-csv's one line on standard error, unless it is to be quiet.
int report(const csvError& fault) {
  if (!fault.quiet) std::fprintf(stderr, "natjoin-csv: %s\n", fault.message.c_str());
  return 1;
}

// Runs the request; every fault becomes one line on standard error and status 1.
int joinReporting(const joinRequest& request) {
  try {
    joinFiles(request);
    return 0;
  } catch (const csvError& fault) {
    return report(fault);
  } catch (const limitError&) {
    return report({"a table has too many rows to join"});
  } catch (const std::bad_alloc&) {
    return report({"out of memory"});
  } catch (const std::length_error&) {
    return report({"out of memory"});
  } catch (const std::system_error& fault) {
    return report({std::string("the system refused: ") + fault.what()});
  }
}

}  // namespace

int main(int argc, char** argv) {
  commandLine line = readCommandLine(argc, argv, ::isatty(2) == 1);
  switch (line.action) {
    case commandLine::help:
      std::fputs(helpText, stdout);
      return 0;
    case commandLine::version:
      std::printf("natjoin-csv %s\n", NATJOIN_VERSION);
      return 0;
    case commandLine::wrong:
      return usageError(line.fault);
    case commandLine::join:
      break;
  }

  fitAllocatorToLimit(runEnvironment::ofProcess().virtualLimit().has_value());
  catchFileSignals(onBusError);
  return joinReporting(line.request);
}
