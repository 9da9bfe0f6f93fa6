#pragma once
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "csv/chunks.h"
#include "csv/columns.h"
#include "csv/inference.h"
#include "csv/progress.h"
#include "csv/request.h"
#include "csv/textroom.h"
#include "runtime/parallel.h"

// Reading natjoin-csv's inputs: each file read whole (decompressed when it is compressed; a
// piped or decompressed text on the heap while its share lasts, else in a temporary file), its
// header and its columns after the edits, its records cut into chunks and every chunk surveyed,
// all side by side on the run's threads.

// The field delimiter of the file `path`: a tab when `tab` is set or the name ends in ".tsv"
// (in any letter case), before any ".gz" or ".zst", else a comma.
char delimiterOf(const std::string& path, bool tab);
// The table name a file gives: its base name, without any ".gz" or ".zst", up to its last ".",
// or the whole base name.
std::string tableNameOf(const std::string& path);

// Runs each(index) for every index below `count` on the threads of `among`; rethrows the fault
// of the lowest index that failed, once all ended, so that the first file in order is the one
// reported.
template <class Each>
inline void forEachIndex(const sharing& among, size_t count, const Each& each) {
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

// The name messages give an input or the result: its path, or what "-" stands for.
inline std::string shownName(const std::string& path, const char* standard) {
  return path == "-" ? standard : path;
}

// One input as it is read: its bytes, header, columns after the edits, and chunks, and what the
// survey of each chunk found.
struct inputFile {
  std::string path;
  std::string name;  // in messages
  char delimiter = ',';
  std::shared_ptr<const void> owner;  // keeps `content` alive
  std::string_view content;           // the file's bytes, decompressed
  fileHeader header;
  inputColumns columns;
  std::string_view records;  // the text after the header
  std::vector<textChunk> chunks;
  std::vector<chunkSurvey> surveys;
};

// A chunk of an input, as a unit of work: (file, chunk) pairs in file order, then chunk order.
struct chunkRef {
  size_t file;
  size_t chunk;
};

// Reads every input and surveys its chunks, counting the bytes read in `progress`, with piped
// and decompressed texts in room from `share` (textroom.h); `work` gets every chunk in file
// order, then chunk order. Throws the fault of the first file in order. A file cut by quote
// parity where some chunk found a quote inside an unquoted field, or a fault, is surveyed
// again as one chunk: the parity may have cut it inside a record.
std::vector<inputFile> readInputs(const joinRequest& request, const sharing& among,
                                  std::vector<chunkRef>& work, progressLine& progress,
                                  heapShare& share);
