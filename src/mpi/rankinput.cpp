// Reading a rank's part of the input. Every table but the base is read whole, since any rank
// may need any of its rows. The base's sections of data lines (one, or more where its name is
// declared again) are only measured while the declarations are read: the end of a section is
// its first empty line, found without reading a row. Once every section is known, the rank's
// share of them, taken end to end, is read into the base, in order. Rows of the other ranks'
// shares are read by those ranks, and any rank's failure ends every rank, so a run never
// completes without every row having been read by some rank.
#include "mpi/rankinput.h"

#include <algorithm>

#include "mpi/shares.h"
#include "query/driver.h"
#include "text/scanner.h"

namespace {

// The bytes of the data lines at the start of `text`: up to its first empty line, or all of it.
size_t sectionBytes(std::string_view text) {
  const char* stop = text.data() + text.size();
  const char* empty = findEmptyLine(text.data(), stop, stop);
  return empty ? size_t(empty - text.data()) : text.size();
}

// True when the rows of the base, the join list's first name, can be shared out as they are
// read: a name found again later is a self-join, whose running result every rank builds.
bool baseSharable(const std::vector<std::string_view>& joinList) {
  return !joinList.empty() && std::count(joinList.begin(), joinList.end(), joinList[0]) == 1;
}

}  // namespace

bool readRankDeclarations(lineReader& lines, const std::shared_ptr<const inputText>& text,
                          catalog& tables, const std::vector<std::string_view>& joinList,
                          const readPlan& plan, int rank, int count) {
  const bool sharable = baseSharable(joinList);
  table* base = nullptr;
  std::vector<std::string_view> baseSections;
  readDeclarations(lines, text, tables, [&](table& into, std::string_view rest) {
    // Only a declared table is named; a table of no columns is shared out by rows later.
    if (!sharable || into.getCols().empty() || into.nameView() != joinList[0])
      return addDataLines(into, rest, plan);
    base = &into;
    baseSections.push_back(rest.substr(0, sectionBytes(rest)));
    return baseSections.back().size();
  });
  if (!base) return false;
  for (std::string_view piece : linesOf(baseSections, rank, count)) {
    addDataLines(*base, piece, plan);
  }
  return true;
}
