// Reading a rank's part of the input. The data lines of the tables a rank may read in shares
// are only measured while the declarations are read: the end of a section is its first empty
// line, found without reading a row. Once every section is known, and the ranks have agreed
// which right tables they share (rankplan.h), each rank reads its share of those tables'
// sections, taken end to end, in order, and the rest of them whole. Rows of the other ranks'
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

// The join (its place after the base) whose right table `name` is, when the join list holds
// it once; none (SIZE_MAX) otherwise.
size_t onlyJoinOf(const std::vector<std::string_view>& joinList, std::string_view name) {
  if (std::count(joinList.begin(), joinList.end(), name) != 1) return SIZE_MAX;
  size_t place = size_t(std::find(joinList.begin(), joinList.end(), name) - joinList.begin());
  return place == 0 ? SIZE_MAX : place - 1;
}

void readLines(const deferredTable& deferred, const readPlan& plan, int rank, int count) {
  for (std::string_view piece : linesOf(deferred.sections, rank, count)) {
    addDataLines(*deferred.into, piece, plan);
  }
}

}  // namespace

uint64_t deferredTable::bytes() const {
  uint64_t total = 0;
  for (std::string_view section : sections) total += section.size();
  return total;
}

deferredTables readRankDeclarations(lineReader& lines, const std::shared_ptr<const inputText>& text,
                                    catalog& tables, const std::vector<std::string_view>& joinList,
                                    const readPlan& plan) {
  const bool sharable = baseSharable(joinList);
  deferredTables deferred;
  deferred.rights.resize(joinList.empty() ? 0 : joinList.size() - 1);
  readDeclarations(lines, text, tables, [&](table& into, std::string_view rest) {
    // Only a declared table is named; a table of no columns is shared out by rows later.
    if (!sharable || into.getCols().empty()) return addDataLines(into, rest, plan);
    size_t join = onlyJoinOf(joinList, into.nameView());
    deferredTable* later = nullptr;
    if (into.nameView() == joinList[0]) later = &deferred.base;
    if (join != SIZE_MAX) later = &deferred.rights[join];
    if (!later) return addDataLines(into, rest, plan);
    later->into = &into;
    later->sections.push_back(rest.substr(0, sectionBytes(rest)));
    return later->sections.back().size();
  });
  return deferred;
}

void readDeferred(const deferredTables& deferred, const std::vector<bool>& shared,
                  const readPlan& plan, int rank, int count) {
  if (deferred.base.into) readLines(deferred.base, plan, rank, count);
  for (size_t join = 0; join < deferred.rights.size(); ++join) {
    if (!deferred.rights[join].into) continue;
    if (shared[join]) {
      readLines(deferred.rights[join], plan, rank, count);
    } else {
      readLines(deferred.rights[join], plan, 0, 1);
    }
  }
}
