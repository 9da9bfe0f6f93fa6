#pragma once
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "io/output.h"
#include "runtime/parallel.h"

// The whole content of an input file, read once and never changed afterwards. A regular file
// is mapped into memory rather than copied; anything else (a pipe, a device) is read to its end
// in large blocks.
class inputText {
 public:
  // Reads an open file. A read error (as opposed to the end of the file) throws ioError.
  static std::shared_ptr<const inputText> read(int fd);
  // Holds a copy of `bytes`; for tests.
  explicit inputText(std::string_view bytes);
  inputText(const inputText&) = delete;
  inputText& operator=(const inputText&) = delete;
  ~inputText();

  std::string_view view() const { return std::string_view(data, size); }
  // The file that a mapped text is a mapping of, open while the text lives; -1 for a text read
  // into memory.
  int file() const { return mappedFile; }

 private:
  inputText() = default;
  const char* data = nullptr;
  size_t size = 0;
  bool mapped = false;
  int mappedFile = -1;
  std::unique_ptr<char[]> owned;
};

// The lines of a text: a line feed ends a line, and a carriage return directly before it
// belongs to the line end. The last line counts without a line feed; a line feed at the very
// end does not start another, empty line.
class lineReader {
 public:
  explicit lineReader(std::string_view text) : at(text.data()), stop(text.data() + text.size()) {}
  // Sets `line` to the next line, without its line end; false when no line is left.
  bool next(std::string_view& line);

  // The text from the start of the next line on; `skip` passes over bytes of it that a
  // caller has taken itself, which must end at a line end.
  std::string_view rest() const { return std::string_view(at, size_t(stop - at)); }
  void skip(size_t bytes) { at += bytes; }

 private:
  const char* at;
  const char* stop;
};

// The lines of `text`, each "\r\n" as "\n", as the runs of `text` between the carriage returns
// that are left out. A piece of a larger text must end at a line end, or where that text ends,
// and must start at a line start. A large text
// is searched by the threads of `among`.
std::vector<std::string_view> lineRuns(std::string_view text, const sharing& among = sharing{});

// Writes every line of `text` followed by a line feed: the text itself, with each "\r\n"
// written as "\n" and a line feed added after a last line that lacks one. A text without any
// line still has its (missing) first line written as an empty line.
// A large text is searched for line ends by the threads of `among`.
void copyLines(const std::shared_ptr<const inputText>& text, output& out,
               const sharing& among = sharing{});
