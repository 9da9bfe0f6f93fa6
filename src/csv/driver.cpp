// The natjoin-csv run. The inputs are read and surveyed side by side, one file a thread: each
// file's header, its field counts and which of its columns hold only canonical integers. The
// types are then settled per column name over all files, and the files encoded into natjoin
// data lines, again side by side; the file bytes are given back as each file is encoded. Only
// then is the result opened, so that a fault in any input leaves it untouched. The join writes
// natjoin's printed result into a pipe, and a decoder thread turns what arrives into CSV:
// the result streams to its file, and no more of it is ever held than a pipe and a block.
#include "csv/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "csv/writer.h"

namespace {

// Runs each(index) for every index below `count`, on up to one thread a core; rethrows the
// fault of the lowest index that failed, once all have ended.
template <class Each>
void forEachFile(size_t count, const Each& each) {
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
  size_t threads = std::min<size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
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

std::vector<encodedTable> encodeInputs(const joinRequest& request) {
  size_t count = request.inputs.size();
  std::vector<fileBytes> files(count);
  std::vector<fileSurvey> surveys(count);
  forEachFile(count, [&](size_t index) {
    const std::string& path = request.inputs[index];
    files[index] = fileBytes::read(path);
    surveys[index] = surveyFile(files[index].view(), delimiterOf(path, request.tab), path);
  });
  std::vector<std::vector<char>> types = settleTypes(surveys);
  std::vector<encodedTable> tables(count);
  forEachFile(count, [&](size_t index) {
    const std::string& path = request.inputs[index];
    encodedTable& table = tables[index];
    table.name = tableNameOf(path);
    for (const std::string& name : surveys[index].names)
      table.columns.push_back(encoding::encodeName(name));
    table.isInt = types[index];
    table.lines = std::make_shared<const std::string>(
        encodeRows(files[index].view(), delimiterOf(path, request.tab), path, types[index]));
    files[index].release();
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
