// Reading the inputs (inputs.h). Files are read one a thread; then the pieces of all files are
// scanned for their quotes and line feeds side by side and each file cut where records end
// (chunks.h); then every chunk of every file is surveyed side by side. A fault in a chunk is
// kept until all are surveyed, since a file cut by quote parity is surveyed again whole when a
// chunk doubts the cut, and only then are faults thrown, the first file's first.
#include "csv/inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/errors.h"
#include "csv/compressed.h"
#include "csv/failure.h"
#include "csv/reader.h"
#include "csv/readingfile.h"
#include "io/input.h"

namespace {

constexpr size_t chunkBytes = size_t(1) << 20;

// Standard input that is not a regular file (a pipe, a terminal), read to its end into room
// that `share` gives, so that more than memory holds can be piped in.
textRoom::text readToEnd(int fd, heapShare& share) {
  textRoom room(share);
  for (;;) {
    room.reserve(size_t(1) << 16);
    ssize_t got = ::read(fd, room.free(), room.freeBytes());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw ioError{errno};
    if (got == 0) return room.finish();
    room.grow(size_t(got));
  }
}

// The whole of the file `path`, mapped or read (see io/input.h), or of standard input for "-"
// (read into room that `share` gives unless it is a regular file); csvError naming it as
// `name` when it cannot be opened or read.
textRoom::text readFile(const std::string& path, const std::string& name, heapShare& share) {
  int fd = path == "-" ? ::dup(STDIN_FILENO) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int code = errno;
  if (fd >= 0) {
    try {
      struct stat info;
      textRoom::text text;
      if (path == "-" && ::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode)) {
        text = readToEnd(fd, share);
      } else {
        std::shared_ptr<const inputText> whole = inputText::read(fd);
        text = {whole, whole->view()};
      }
      ::close(fd);
      return text;
    } catch (const ioError& failure) {
      ::close(fd);
      code = failure.code;
    } catch (...) {
      ::close(fd);
      throw;
    }
  }
  throw csvError{name + ": cannot read: " + std::strerror(code)};
}

// Reads every input, its header and its columns, one file a thread; throws the fault of the
// first file in order.
std::vector<inputFile> readFiles(const joinRequest& request, const sharing& among,
                                 heapShare& share) {
  std::vector<inputFile> files(request.inputs.size());
  forEachIndex(among, files.size(), [&](size_t index) {
    inputFile& file = files[index];
    file.path = request.inputs[index];
    file.name = shownName(file.path, "standard input");
    readingFile reading(file.name.c_str());
    file.delimiter = delimiterOf(file.path, request.tab);
    textRoom::text bytes = readFile(file.path, file.name, share);
    file.owner = bytes.owner;
    file.content = bytes.bytes;
    compression kind = compressionOf(file.path, file.content);
    if (kind != compression::none) {
      textRoom::text text = decompress(file.content, kind, file.name, share);
      file.owner = text.owner;  // the compressed bytes are given back
      file.content = text.bytes;
    }
    std::string_view text = withoutByteOrderMark(file.content);
    file.header = readHeader(text, file.delimiter, file.name);
    file.columns = editColumns(file.header.names, index + 1, file.path, request.edits, file.name);
    file.records = text.substr(file.header.bytes);
  });
  return files;
}

// Cuts every file's records into chunks, the pieces of all files scanned side by side.
void cutFiles(std::vector<inputFile>& files, const sharing& among) {
  std::vector<chunkRef> pieces;
  std::vector<std::vector<pieceScan>> scans(files.size());
  for (size_t file = 0; file < files.size(); ++file) {
    scans[file].resize(pieceCount(files[file].records.size(), chunkBytes));
    for (size_t piece = 0; piece < scans[file].size(); ++piece) pieces.push_back({file, piece});
  }
  forEachIndex(among, pieces.size(), [&](size_t index) {
    auto [file, piece] = pieces[index];
    readingFile reading(files[file].name.c_str());
    scans[file][piece] = scanPiece(pieceOf(files[file].records, chunkBytes, piece));
  });
  for (size_t file = 0; file < files.size(); ++file) {
    inputFile& input = files[file];
    input.chunks = cutAtRecords(input.records, input.header.nextLine, chunkBytes, scans[file]);
    input.surveys.resize(input.chunks.size());
  }
}

}  // namespace

std::vector<inputFile> readInputs(const joinRequest& request, const sharing& among,
                                  std::vector<chunkRef>& work, progressLine& progress,
                                  heapShare& share) {
  std::vector<inputFile> files = readFiles(request, among, share);
  cutFiles(files, among);
  for (size_t file = 0; file < files.size(); ++file)
    for (size_t chunk = 0; chunk < files[file].chunks.size(); ++chunk)
      work.push_back({file, chunk});
  auto survey = [&](inputFile& file, size_t chunk) {
    readingFile reading(file.name.c_str());
    const textChunk& text = file.chunks[chunk];
    file.surveys[chunk] =
        surveyChunk(text, file.delimiter, file.name, file.header.names.size(), request.pad);
    progress.read(text.text.size());
  };
  std::vector<std::exception_ptr> faults(work.size());
  forEach(among, work.size(), [&](size_t index) {
    try {
      survey(files[work[index].file], work[index].chunk);
    } catch (...) {
      faults[index] = std::current_exception();
    }
  });
  std::vector<char> again(files.size(), 0);  // per file: to survey again as one chunk
  for (size_t index = 0; index < work.size(); ++index) {
    auto [file, chunk] = work[index];
    if (files[file].chunks[chunk].cutByParity &&
        (faults[index] || files[file].surveys[chunk].bareQuote))
      again[file] = 1;
  }
  std::vector<chunkRef> surveyed;
  surveyed.swap(work);
  for (size_t index = 0; index < surveyed.size(); ++index) {
    auto [file, chunk] = surveyed[index];
    if (!again[file]) {
      if (faults[index]) std::rethrow_exception(faults[index]);
      work.push_back(surveyed[index]);
    } else if (chunk == 0) {  // in the file's place among the others, so faults come in order
      files[file].chunks = {{files[file].records, files[file].header.nextLine}};
      files[file].surveys.assign(1, chunkSurvey());
      survey(files[file], 0);
      work.push_back({file, 0});
    }
  }
  return files;
}

char delimiterOf(const std::string& compressedPath, bool tab) {
  if (tab) return '\t';
  std::string path = withoutCompressionSuffix(compressedPath);
  if (path.size() < 4) return ',';
  std::string ending = path.substr(path.size() - 4);
  std::transform(ending.begin(), ending.end(), ending.begin(),
                 [](unsigned char byte) { return char(std::tolower(byte)); });
  return ending == ".tsv" ? '\t' : ',';
}

std::string tableNameOf(const std::string& compressedPath) {
  std::string path = withoutCompressionSuffix(compressedPath);
  size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}
