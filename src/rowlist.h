#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The rows of a table, each held as its printed text ("1,'ann',10", without the line end).
// Printing a row is then a copy of bytes, and the values are read back from that text only
// where a join needs them. A row's text lives either in the list's own arena or, for a data line
// that was already in printed form, in the input text it was read from, which the list keeps
// alive. That input is never changed, so sharing it is invisible: copying a list copies its
// arena, and appending to one list never shows in another.
class rowList {
 public:
  rowList() = default;

  size_t size() const { return spans.size(); }
  bool empty() const { return spans.empty(); }
  std::string_view text(size_t index) const {
    const span& at = spans[index];
    const char* base = (at.offset & inArena) ? arena.data() : source;
    return std::string_view(base + (at.offset & ~inArena), at.size);
  }

  // Lets later rows point into `bytes`, which `owner` keeps alive and which nobody changes.
  void attach(std::shared_ptr<const void> owner, std::string_view bytes);
  // Appends a row whose text is a copy of `text`.
  void append(std::string_view text);
  // Appends a row whose text is `text` itself when it lies in the attached bytes, else a copy.
  void appendPrinted(std::string_view text) {
    if (text.data() >= source && text.data() + text.size() <= sourceEnd)
      spans.push_back(span{size_t(text.data() - source), text.size()});
    else
      append(text);
  }
  // Builds a row's text piece by piece in the arena: beginRow, any number of add, endRow.
  void beginRow() { pending = arena.size(); }
  void add(std::string_view piece) { arena.append(piece); }
  void add(char byte) { arena.push_back(byte); }
  void endRow() { spans.push_back(span{pending | inArena, arena.size() - pending}); }
  void reserve(size_t rows) { spans.reserve(rows); }

 private:
  static constexpr size_t inArena = size_t(1) << (sizeof(size_t) * 8 - 1);
  struct span {
    size_t offset;  // into `source`, or into `arena` when the inArena bit is set
    size_t size;
  };

  std::shared_ptr<const void> owner;
  const char* source = nullptr;
  const char* sourceEnd = nullptr;
  std::string arena;
  size_t pending = 0;  // where the row being built began
  std::vector<span> spans;
};
