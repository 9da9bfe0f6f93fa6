#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/tempfile.h"
#include "runtime/parallel.h"

// The files of a join through temporary files (spilljoin.h): lines cut into parts, and the
// tagged result lines of the parts read back in order.

// The lines of a text, each without its line feed.
class lineWalk {
 public:
  explicit lineWalk(std::string_view text) : rest(text) {}
  // Sets `line` to the next line; false after the last.
  bool next(std::string_view& line) {
    if (rest.empty()) return false;
    size_t end = rest.find('\n');
    if (end == std::string_view::npos) end = rest.size();
    line = rest.substr(0, end);
    rest.remove_prefix(std::min(rest.size(), end + 1));
    return true;
  }

 private:
  std::string_view rest;
};

// Lines cut into `count` parts: each part gathered in a temporary file, or in memory when the
// lines to cut are few (the parts of a small part, under a tiny budget, would be thousands of
// files). The files, in `directory`, share an eighth of `budget` for their buffers. Every part
// opens with a line feed, so that no row lies at offset 0 of its bytes: the join engine then
// indexes the rows where they lie (rowList::rowsInInput), which costs a fraction of copying them.
class partLines {
 public:
  partLines(size_t count, uint64_t budget, bool inMemory, const std::string& directory);
  // Appends `line` and a line feed to part `index`.
  void add(size_t index, std::string_view line) {
    if (files.empty()) {
      texts[index].append(line);
      texts[index].push_back('\n');
    } else {
      files[index].append(line);
      files[index].put('\n');
    }
  }
  // A part's bytes as mapped: `whole`, its opening line feed included, and its lines after it;
  // both readable as long as `owner` lives.
  struct mapped {
    std::shared_ptr<const void> owner;
    std::string_view whole;
    std::string_view lines;
  };
  // Appends pieces[slice][part] to each part, for every slice below `slices`, in slice order,
  // on the threads of `among`, and clears the pieces. Into files, each piece is written at its
  // own place, computed from the sizes of the pieces before it, so that every thread writes
  // pieces of any part side by side instead of one thread a part. Once a round is added, `add`
  // is not: its buffer would write over the pieces.
  void addRound(std::vector<std::vector<std::string>>& pieces, size_t slices, const sharing& among);
  size_t count() const { return files.empty() ? texts.size() : files.size(); }
  // One part's lines: a temporary file, mapped only while a part is read (the address space
  // that a limit leaves may not hold every part at once), or a text in memory.
  class part {
   public:
    explicit part(tempFile lines) : file(std::move(lines)) {}
    explicit part(std::string lines)
        : text(std::make_shared<const std::string>(std::move(lines))) {}
    mapped map();

   private:
    std::optional<tempFile> file;
    std::shared_ptr<const std::string> text;
  };
  // The parts, handed over: this holds none afterwards.
  std::vector<part> finish();

 private:
  std::vector<tempFile> files;
  std::vector<std::string> texts;
};

// Cuts `slices` slices of rows into the parts of `into` on the threads of `among`, a slice a
// thread in rounds: cutSlice(slice, pieces) appends each row of the slice, as a line with its
// line feed, to pieces[part]; each round's pieces then go to the parts (partLines::addRound) in
// slice order, so that every part holds its rows in row order. A round holds its slices' text
// twice at most (the pieces, and their strings' spare room).
template <class CutSlice>
void cutShared(partLines& into, size_t slices, const sharing& among, const CutSlice& cutSlice) {
  size_t perRound = std::max<size_t>(1, among.threads);
  std::vector<std::vector<std::string>> pieces(perRound, std::vector<std::string>(into.count()));
  for (size_t first = 0; first < slices; first += perRound) {
    size_t round = std::min(perRound, slices - first);
    forEach(among, round, [&](size_t index) { cutSlice(first + index, pieces[index]); });
    into.addRound(pieces, round, among);
  }
}

// The lines of one stretch [begin, end) of a results file, in order, which starts at a line's
// start; each line starts with a tag, a number, and then a comma unless the line ends there.
class resultStream {
 public:
  // Reads through a buffer of about `bufferSize` bytes, larger only for a longer line.
  resultStream(const tempFile& source, uint64_t from, uint64_t to, size_t bufferBytes)
      : file(&source), offset(from), stop(to), bufferSize(bufferBytes) {
    next();
  }
  bool more() const { return !ended; }
  // The current line's tag, and the line after it (and after its comma).
  uint64_t tag() const { return currentTag; }
  std::string_view row() const { return currentRow; }
  // Moves to the next line; `more` is false after the last.
  void next();

 private:
  void refill();

  const tempFile* file;
  uint64_t offset, stop;
  size_t bufferSize;
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0, begin = 0, end = 0;
  bool ended = false;
  uint64_t currentTag = 0;
  std::string_view currentRow;
};
