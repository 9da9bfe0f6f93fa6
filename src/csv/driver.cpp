// The natjoin-csv run. The inputs are read side by side, one file a thread, each cut into
// chunks of whole records (see chunks.h), and the chunks of all files surveyed side by side:
// their field counts, and which columns hold only canonical integers. The types are then
// settled per column name over all files, and the chunks encoded into natjoin data lines, again
// side by side, each into its own room in its file's buffer: the survey gave each chunk's
// encoded size, so a file's lines come out as one text. Only then is the result opened, so
// that a fault in any input leaves it untouched. The join writes natjoin's printed result into
// a pipe, and a decoder thread turns what arrives into CSV: the result streams to its file,
// and no more of it is held at once than a few blocks and what the pipe holds.
#include "csv/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include "csv/decoder.h"
#include "csv/encoder.h"
#include "csv/encoding.h"
#include "csv/engine.h"
#include "csv/failure.h"
#include "csv/filebytes.h"
#include "csv/inference.h"
#include "csv/reader.h"
#include "csv/writer.h"

namespace {

// Runs each(index) for every index below `count`, on up to one thread a core and at most eight,
// as the join itself uses; rethrows the fault of the lowest index that failed, once all ended.
template <class Each>
void forEachIndex(size_t count, const Each& each) {
  std::vector<std::exception_ptr> faults(count);
  std::atomic<size_t> nextIndex{0};
  auto work = [&] {
    for (size_t index; (index = nextIndex++) < count;) {
      try {
        each(index);
      } catch (...) {
        faults[index] = std::current_exception();
      }
    }
  };
  size_t cores = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  size_t threads = std::min<size_t>(count, cores);
  std::vector<std::thread> team;
  for (size_t started = 1; started < threads; ++started) team.emplace_back(work);
  work();
  for (std::thread& member : team) member.join();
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
  fileBytes bytes;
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

// Reads every input and surveys its chunks; throws the fault of the first file in order.
std::vector<inputFile> readInputs(const joinRequest& request, std::vector<chunkRef>& work) {
  std::vector<inputFile> files(request.inputs.size());
  forEachIndex(files.size(), [&](size_t index) {
    inputFile& file = files[index];
    file.path = request.inputs[index];
    file.delimiter = delimiterOf(file.path, request.tab);
    file.bytes = fileBytes::read(file.path);
    std::string_view text = withoutByteOrderMark(file.bytes.view());
    file.header = readHeader(text, file.delimiter, file.path);
    file.chunks = cutIntoChunks(text.substr(file.header.bytes), file.header.nextLine, chunkBytes);
    file.surveys.resize(file.chunks.size());
  });
  for (size_t file = 0; file < files.size(); ++file)
    for (size_t chunk = 0; chunk < files[file].chunks.size(); ++chunk)
      work.push_back({file, chunk});
  forEachIndex(work.size(), [&](size_t index) {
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

std::vector<encodedTable> encodeInputs(const joinRequest& request) {
  std::vector<chunkRef> work;
  std::vector<inputFile> files = readInputs(request, work);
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
  forEachIndex(work.size(), [&](size_t index) {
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

// Joins `tables` into the writer: the join on this thread into a pipe, the decoding on another.
void joinInto(const std::vector<encodedTable>& tables, csvWriter& writer) {
  int ends[2];
  if (::pipe(ends) != 0) throw csvError{std::string("cannot make a pipe: ") + std::strerror(errno)};
#ifdef F_SETPIPE_SZ
  ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);  // fewer switches between the two threads; optional
#endif
  std::exception_ptr decodeFault;
  std::thread decoder([&] {
    try {
      decodeResult(ends[0], writer);
    } catch (...) {
      decodeFault = std::current_exception();
    }
  });
  std::exception_ptr joinFault;
  try {
    printJoin(tables, ends[1]);  // closes the pipe's writing end, so the decoder sees its end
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
  std::vector<encodedTable> tables = encodeInputs(request);
  csvWriter writer(openResult(request.result), delimiterOf(request.result, request.tab),
                   request.result);
  joinInto(tables, writer);
  writer.close();
}
