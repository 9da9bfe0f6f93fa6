#pragma once
#include <algorithm>
#include <atomic>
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
    ++counts[index];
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
    size_t count = 0;  // of the lines
  };
  size_t count() const { return files.empty() ? texts.size() : files.size(); }
  // One part's lines: a temporary file, mapped only while a part is read (the address space
  // that a limit leaves may not hold every part at once), or a text in memory.
  class part {
   public:
    part(tempFile lines, size_t lineCount) : file(std::move(lines)), count(lineCount) {}
    part(std::string lines, size_t lineCount)
        : text(std::make_shared<const std::string>(std::move(lines))), count(lineCount) {}
    mapped map();

   private:
    std::optional<tempFile> file;
    std::shared_ptr<const std::string> text;
    size_t count;
  };
  // The parts, handed over: this holds none afterwards.
  std::vector<part> finish();

 private:
  friend class slicedWrites;

  std::vector<tempFile> files;
  std::vector<std::string> texts;
  std::vector<size_t> counts;  // the lines of each part
};

// The line feeds in `text`.
size_t lineFeeds(std::string_view text);

// The pieces of slices of rows, cut on several threads, added to the parts in slice order:
// each slice, once cut, waits for the slice before it to take its places in the parts, takes
// its own after them, and writes its pieces there while later slices are cut and placed. So no
// thread waits for another's writing, nor for a whole round of slices. Once slices are added,
// partLines::add is not: its buffer would write over them.
class slicedWrites {
 public:
  explicit slicedWrites(partLines& into);
  slicedWrites(const slicedWrites&) = delete;
  slicedWrites& operator=(const slicedWrites&) = delete;
  ~slicedWrites();
  // Adds pieces[part] to every part as slice `slice`, and clears the pieces. Every slice below
  // the one given must be added or skipped, on some thread, or this waits for ever.
  void add(size_t slice, std::vector<std::string>& pieces);
  // Passes over slice `slice`, whose cut failed: the slices after it go on.
  void skip(size_t slice);

 private:
  void waitForTurn(size_t slice) const;
  void passTurn(size_t slice);

  partLines& parts;
  std::vector<uint64_t> ends;   // where each part's next piece goes, in a file
  std::vector<int> writes;      // a descriptor of each part's file, written at given places
  std::atomic<size_t> turn{0};  // the slice that takes its places next
};

// Cuts `slices` slices of rows into the parts of `into` on the threads of `among`, each thread
// taking the next slice when it is done with one: cutSlice(slice, pieces) appends each row of
// the slice, as a line with its line feed, to pieces[part], and the pieces go to the parts in
// slice order (slicedWrites), so that every part holds its rows in row order. Each thread's
// pieces hold its slice's text twice at most (the text, and their strings' spare room).
template <class CutSlice>
void cutShared(partLines& into, size_t slices, const sharing& among, const CutSlice& cutSlice) {
  slicedWrites writes(into);
  std::atomic<size_t> next{0};
  sharing fewer = among;
  fewer.threads = std::max<size_t>(1, std::min(among.threads, slices));
  shareWork(fewer, [&](size_t) {
    std::vector<std::string> pieces(into.count());
    for (size_t slice; (slice = next.fetch_add(1)) < slices;) {
      try {
        cutSlice(slice, pieces);
      } catch (...) {
        writes.skip(slice);
        throw;
      }
      writes.add(slice, pieces);
    }
  });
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
