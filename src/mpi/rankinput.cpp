// Reading a rank's part of the input. The data lines of the tables a rank may read in shares
// are only measured while the declarations are read: the end of a section is its first empty
// line, which the ranks look up among the empty lines that they found beforehand, each in a
// share of the text, without reading a row. Once every section is known, and the ranks have agreed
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

// Whether the line before the line that starts at `at` (which a line feed precedes) is empty:
// nothing, or "\r", between its start and its line feed.
bool afterEmptyLine(std::string_view text, size_t at) {
  if (at < 2) return at == 1;
  if (text[at - 2] == '\n') return true;
  return text[at - 2] == '\r' && (at == 2 || text[at - 3] == '\n');
}

// The bytes of the data lines that start `text` at `offset`: up to the first of `sectionEnds`
// at or after it, or all of the rest.
size_t sectionBytes(const std::vector<uint64_t>& sectionEnds, std::string_view text,
                    size_t offset) {
  auto end = std::lower_bound(sectionEnds.begin(), sectionEnds.end(), uint64_t(offset));
  return end == sectionEnds.end() ? text.size() - offset : size_t(*end) - offset;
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

std::vector<uint64_t> sectionEndsOf(std::string_view text, int rank, int count) {
  const size_t from =
      lineStartFrom(text, size_t(uint64_t(text.size()) * uint64_t(rank) / uint64_t(count)));
  const size_t to = size_t(uint64_t(text.size()) * uint64_t(rank + 1) / uint64_t(count));
  const char* const stop = text.data() + text.size();
  std::vector<uint64_t> ends;
  for (const char* at = text.data() + from;;) {
    const char* empty = findEmptyLine(at, text.data() + std::max(from, to), stop);
    if (!empty) return ends;
    size_t offset = size_t(empty - text.data());
    if (!afterEmptyLine(text, offset)) ends.push_back(offset);
    at = empty + (*empty == '\r' ? 2 : 1);
  }
}

uint64_t deferredTable::bytes() const {
  uint64_t total = 0;
  for (std::string_view section : sections) total += section.size();
  return total;
}

deferredTables readRankDeclarations(lineReader& lines, const std::shared_ptr<const inputText>& text,
                                    catalog& tables, const std::vector<std::string_view>& joinList,
                                    const std::vector<uint64_t>& sectionEnds,
                                    const readPlan& plan) {
  const std::string_view whole = text->view();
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
    size_t offset = size_t(rest.data() - whole.data());
    later->sections.push_back(rest.substr(0, sectionBytes(sectionEnds, whole, offset)));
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
