// The natjoin-csv run. Its threads are the core's (runtime/parallel.h: as many as the CPUs the
// process may use, with small stacks, and the work all done on one when none can be started), its
// files read as natjoin reads its input (io/input.h). The inputs are read side by side, one file a
// thread, each cut into chunks of whole records (see chunks.h), and the chunks of all files
// surveyed side by side: their field counts, and which columns hold only canonical integers. The
// types are then settled per column name over all files, and the chunks encoded into natjoin data
// lines, again side by side, each into its own room in its file's buffer: the survey gave each
// chunk's encoded size, so a file's lines come out as one text. Only then is the result opened, so
// that a fault in any input leaves it untouched. The join writes natjoin's printed result into a
// pipe, and a decoder thread turns what arrives into CSV: the result streams to its file, and no
// more of it is held at once than a few blocks and what the pipe holds. When no thread is to be had
// for the decoder, the join goes to a nameless temporary file instead, decoded once the join is
// done.
#include "csv/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include "csv/decoder.h"
#include "csv/encoder.h"
#include "csv/encoding.h"
#include "csv/engine.h"
#include "csv/failure.h"
#include "csv/inference.h"
#include "csv/reader.h"
#include "csv/writer.h"
#include "io/input.h"
#include "io/tempfile.h"
#include "join/join.h"
#include "runtime/environment.h"
#include "runtime/parallel.h"
#include "runtime/thread.h"
#include "spill/budget.h"

namespace {

// Runs each(index) for every index below `count` on the threads of `among`; rethrows the fault
// of the lowest index that failed, once all ended, so that the first file in order is the one
// reported.
template <class Each>
void forEachIndex(const sharing& among, size_t count, const Each& each) {
  std::vector<std::exception_ptr> faults(count);
  forEach(among, count, [&](size_t index) {
    try {
      each(index);
    } catch (...) {
      faults[index] = std::current_exception();
    }
  });
  for (std::exception_ptr& fault : faults)
    if (fault) std::rethrow_exception(fault);
}

// Refuses a result that is one of the inputs, which opening it would truncate.
void refuseOverwritingInput(const joinRequest& request) {
  struct stat resultInfo, inputInfo;
  if (::stat(request.result.c_str(), &resultInfo) != 0) return;
  for (const std::string& input : request.inputs) {
    if (::stat(input.c_str(), &inputInfo) == 0 && inputInfo.st_dev == resultInfo.st_dev &&
        inputInfo.st_ino == resultInfo.st_ino && S_ISREG(resultInfo.st_mode)) {
      throw csvError{request.result + ": is also an input; it would be overwritten"};
    }
  }
}

// One input as it is read: its bytes, header and chunks, and what the survey of each chunk found.
struct inputFile {
  std::string path;
  char delimiter = ',';
  std::shared_ptr<const inputText> bytes;
  fileHeader header;
  std::vector<textChunk> chunks;
  std::vector<chunkSurvey> surveys;
};

// A chunk of an input, as a unit of work: (file, chunk) pairs in file order, then chunk order.
struct chunkRef {
  size_t file;
  size_t chunk;
};

constexpr size_t chunkBytes = size_t(1) << 20;

// The whole of the file `path`, mapped or read (see io/input.h); csvError naming it when it
// cannot be opened or read.
std::shared_ptr<const inputText> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int code = errno;
  if (fd >= 0) {
    try {
      std::shared_ptr<const inputText> text = inputText::read(fd);
      ::close(fd);
      return text;
    } catch (const ioError& failure) {
      ::close(fd);
      code = failure.code;
    }
  }
  throw csvError{path + ": cannot read: " + std::strerror(code)};
}

// Reads every input and surveys its chunks; throws the fault of the first file in order.
std::vector<inputFile> readInputs(const joinRequest& request, const sharing& among,
                                  std::vector<chunkRef>& work) {
  std::vector<inputFile> files(request.inputs.size());
  forEachIndex(among, files.size(), [&](size_t index) {
    inputFile& file = files[index];
    file.path = request.inputs[index];
    file.delimiter = delimiterOf(file.path, request.tab);
    file.bytes = readFile(file.path);
    std::string_view text = withoutByteOrderMark(file.bytes->view());
    file.header = readHeader(text, file.delimiter, file.path);
    file.chunks = cutIntoChunks(text.substr(file.header.bytes), file.header.nextLine, chunkBytes);
    file.surveys.resize(file.chunks.size());
  });
  for (size_t file = 0; file < files.size(); ++file)
    for (size_t chunk = 0; chunk < files[file].chunks.size(); ++chunk)
      work.push_back({file, chunk});
  forEachIndex(among, work.size(), [&](size_t index) {
    inputFile& file = files[work[index].file];
    file.surveys[work[index].chunk] = surveyChunk(file.chunks[work[index].chunk], file.delimiter,
                                                  file.path, file.header.names.size());
  });
  return files;
}

// The column types of every file: the chunks' flags combined, then settled over the files.
std::vector<std::vector<char>> typesOf(const std::vector<inputFile>& files) {
  std::vector<std::vector<std::string>> names;
  std::vector<std::vector<char>> allInt;
  for (const inputFile& file : files) {
    names.push_back(file.header.names);
    std::vector<char>& flags = allInt.emplace_back(file.header.names.size(), 1);
    for (const chunkSurvey& survey : file.surveys)
      for (size_t column = 0; column < flags.size(); ++column)
        flags[column] = flags[column] && survey.allInt[column];
  }
  return settleTypes(names, allInt);
}

std::vector<encodedTable> encodeInputs(const joinRequest& request, const sharing& among) {
  std::vector<chunkRef> work;
  std::vector<inputFile> files = readInputs(request, among, work);
  std::vector<std::vector<char>> types = typesOf(files);
  // Each file's lines go into one buffer, each chunk's into its own room of its exact size.
  std::vector<encodedTable> tables(files.size());
  std::vector<std::vector<size_t>> offsets(files.size());
  std::vector<std::shared_ptr<char[]>> buffers(files.size());
  for (size_t index = 0; index < files.size(); ++index) {
    const inputFile& file = files[index];
    encodedTable& table = tables[index];
    table.name = tableNameOf(file.path);
    for (const std::string& name : file.header.names)
      table.columns.push_back(encoding::encodeName(name));
    table.isInt = types[index];
    size_t total = 0;
    for (const chunkSurvey& survey : file.surveys) {
      offsets[index].push_back(total);
      total += encodedSize(survey, table.isInt);
    }
    offsets[index].push_back(total);
    buffers[index] = std::shared_ptr<char[]>(new char[total + 1]);
    table.owner = buffers[index];
    table.lines = std::string_view(buffers[index].get(), total);
  }
  forEachIndex(among, work.size(), [&](size_t index) {
    auto [file, chunk] = work[index];
    char* begin = buffers[file].get() + offsets[file][chunk];
    char* end = encodeChunk(files[file].chunks[chunk], files[file].delimiter, types[file], begin);
    if (end != buffers[file].get() + offsets[file][chunk + 1]) {
      throw csvError{"internal error: an encoded chunk is not of its surveyed size"};
    }
  });
  return tables;
}

int openResult(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw csvError{path + ": cannot write: " + std::strerror(errno)};
  return fd;
}

// Joins `tables` into the writer through a temporary file, decoded once the join is done: the
// way on one thread, when no second one is to be had.
void joinThroughFile(const std::vector<encodedTable>& tables, const sharing& among,
                     const runEnvironment& environment, csvWriter& writer) {
  int reading = -1;
  try {
    tempFile joined(environment.tempDirectory);
    printJoin(tables, joined.duplicate(), among, environment);
    reading = joined.duplicate();
    if (::lseek(reading, 0, SEEK_SET) != 0) throw ioError{errno};
    decodeResult(reading, writer);
  } catch (const ioError& failure) {
    if (reading >= 0) ::close(reading);
    throw csvError{std::string("cannot keep the joined rows: ") + std::strerror(failure.code)};
  } catch (...) {
    if (reading >= 0) ::close(reading);
    throw;
  }
  ::close(reading);
}

// Joins `tables` into the writer: the join on this thread into a pipe, the decoding on another.
void joinInto(const std::vector<encodedTable>& tables, const sharing& among,
              const runEnvironment& environment, csvWriter& writer) {
  int ends[2];
  if (::pipe(ends) != 0) throw csvError{std::string("cannot make a pipe: ") + std::strerror(errno)};
#ifdef F_SETPIPE_SZ
  ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);  // fewer switches between the two threads; optional
#endif
  std::exception_ptr decodeFault;
  joiningThread decoder;
  try {
    decoder = joiningThread([&] {
      try {
        decodeResult(ends[0], writer);
      } catch (...) {
        decodeFault = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  if (!decoder.joinable()) {  // no thread to be had (a process limit)
    ::close(ends[0]);
    ::close(ends[1]);
    return joinThroughFile(tables, among, environment, writer);
  }
  std::exception_ptr joinFault;
  try {
    printJoin(tables, ends[1], among,
              environment);  // closes the pipe's writing end, so the decoder sees its end
  } catch (...) {
    joinFault = std::current_exception();
  }
  decoder.join();
  ::close(ends[0]);
  if (joinFault) std::rethrow_exception(joinFault);
  if (decodeFault) std::rethrow_exception(decodeFault);
}

}  // namespace

char delimiterOf(const std::string& path, bool tab) {
  if (tab) return '\t';
  if (path.size() < 4) return ',';
  std::string ending = path.substr(path.size() - 4);
  std::transform(ending.begin(), ending.end(), ending.begin(),
                 [](unsigned char byte) { return char(std::tolower(byte)); });
  return ending == ".tsv" ? '\t' : ',';
}

std::string tableNameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

void joinFiles(const joinRequest& request) {
  refuseOverwritingInput(request);
  const runEnvironment environment = runEnvironment::ofProcess();
  workers team(memoryPlanOf(environment).threads);  // kept idle between the steps they share
  std::vector<encodedTable> tables = encodeInputs(request, sharing::of(team, 0));
  csvWriter writer(openResult(request.result), delimiterOf(request.result, request.tab),
                   request.result);
  joinInto(tables, sharing::of(team, joinChain::worthSharing), environment, writer);
  writer.close();
}
