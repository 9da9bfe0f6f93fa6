// The join engine: an order-preserving hash join, run as a pipeline over a chain of tables.
//
// A nested loop over left rows (outer) and right rows (inner) defines the result and its row
// order. The hash join keeps that order: the index on each right table gathers the right rows of
// one key value into one run that keeps them in right-row order, and the left rows probe it
// in left order, so each left row meets its partners in the order the inner loop would. Pairs
// whose keys differ never agree, so skipping them changes nothing.
//
// Values are compared as a nested loop compares them: integers by number, strings by exact
// bytes. A string on the left meeting an integer on the right is compared with the integer's
// text, which is empty, so only '' agrees; an integer on the left never agrees with a string.
// Neither case is hashed: the first only filters left rows, the second empties the result.
//
// In a chain, a later join reads the result of the earlier ones. Instead of building that
// result, each base row is carried through all joins at once (probe.h). A result row is written
// as the base row's text followed by the kept (unmatched) part of each right row's text, so no
// value is ever formatted again.
//
// Large tables are shared among threads without changing a byte: a right table's rows are read
// into their records a slice per thread, and its index filled a range of slots per thread, each
// range in row order; the base rows are cut into slices whose results are produced side by
// side and written in slice order.
#include "join/join.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

#include "io/orderedblocks.h"
#include "join/fingerprint.h"
#include "join/printedtext.h"
#include "join/resultrows.h"
#include "join/rewrite.h"

namespace {

// A table's rows as the sink of result rows.
struct rowSink {
  rowList& rows;
  char* reserve(size_t size) { return rows.reserveRow(size); }
  void commit(char* past) { rows.commitRow(past); }
};

// A sink that counts the bytes of the rows it is given and keeps none.
struct countingSink {
  std::vector<char> room;
  size_t bytes = 0;
  char* reserve(size_t size) {
    if (room.size() < size) room.resize(size);
    return room.data();
  }
  void commit(char* past) { bytes += size_t(past - room.data()); }
};

// Result bytes per byte of base-row text, measured by running the chain on a few short
// stretches of base rows spread over the table (about 1/256 of it in all): how many partners a
// row meets depends on the data, which no count known before probing tells. With too few rows
// for stretches that short (a cross product of a small base), none is measured and the result
// counts as unbounded: one row a slice.
double resultPerTextByte(const chainPlan& plan, const std::vector<builtStage>& built) {
  constexpr size_t samples = 4, stretches = 1024;
  const rowList& baseRows = plan.base->rowStorage();
  std::vector<rowList::position> cuts = baseRows.cuts(baseRows.textBytes() / stretches);
  size_t count = cuts.size() - 1, text = 0;
  if (count < stretches / 4) return std::numeric_limits<double>::infinity();
  countingSink counted;
  resultRows<countingSink> emit{counted};
  chainProbe probe(plan, built);
  for (size_t sample = 0; sample < samples; ++sample) {
    size_t at = sample * count / samples;
    rowList::slice walked(baseRows, cuts[at], cuts[at + 1]);
    for (std::string_view row; walked.next(row);) text += row.size() + 1;
    rowList::slice rows(baseRows, cuts[at], cuts[at + 1]);
    probe.run(emit, rows);
  }
  return double(counted.bytes) / double(std::max<size_t>(text, 1));
}

// The base rows are cut into slices of about `sliceBytes` of result each, and at least a few
// slices per thread, so that threads finish close together.
std::vector<rowList::position> slicesOf(const chainPlan& plan, const std::vector<builtStage>& built,
                                        size_t sliceBytes, size_t threads) {
  const rowList& baseRows = plan.base->rowStorage();
  double text = double(baseRows.textBytes());
  double perTextByte = resultPerTextByte(plan, built);
  double spacing = std::isinf(perTextByte) ? 1.0 : double(sliceBytes) / std::max(perTextByte, 1e-6);
  spacing = std::min(spacing, text / (4.0 * double(threads)));
  return baseRows.cuts(size_t(std::max(spacing, 1.0)));
}

}  // namespace

joinChain::joinChain(const table& base, const std::vector<const table*>& rights,
                     const sharing& among, const keySeed& seed)
    : joinChain(chainPlan::of(base, rights), among, seed) {}

joinChain::joinChain(chainPlan made, const sharing& among, const keySeed& seed)
    : plan(std::move(made)), built(plan.stages.size()) {
  if (plan.blocked) return;
  for (size_t index = 0; index < built.size(); ++index)
    built[index] = buildStage(plan.stages[index], seed, among);
}

void joinChain::keepUnmatchedRows() {
  if (plan.blocked) return;
  for (size_t index = 0; index < built.size(); ++index)
    built[index].keepUnmatched(plan.stages[index]);
}

// Calls produce(emit) with the result rows' assembler into `sink`, through `form` when given.
template <class Sink, class Produce>
void assembleInto(Sink& sink, const rowRewriter* form, const Produce& produce) {
  if (!form) {
    resultRows<Sink> emit{sink};
    return produce(emit);
  }
  rewritingSink<Sink> rewriting(sink, *form);
  resultRows<rewritingSink<Sink>> emit{rewriting};
  produce(emit);
}

void joinChain::printShared(output& out, const sharing& among, const rowRewriter* form) const {
  const rowList& baseRows = plan.base->rowStorage();
  std::vector<rowList::position> cuts = slicesOf(plan, built, 2 * out.blockSize(), among.threads);
  size_t window = slicesAheadPerThread * among.threads;
  produceInOrder(out, cuts.size() - 1, window, among, [&](blockSink& sink) {
    chainProbe probe(plan, built);
    assembleInto(sink, form, [&](auto& emit) {
      sink.eachSlice([&](size_t slice) {
        rowList::slice rows(baseRows, cuts[slice], cuts[slice + 1]);
        probe.run(emit, rows);
      });
    });
  });
}

void joinChain::print(output& out, std::string_view title, const sharing& among) const {
  table::printHeader(out, title, plan.resultCols);
  printRows(out, nullptr, among);
}

void joinChain::printRows(output& out, const rowRewriter* form, const sharing& among) const {
  if (plan.blocked) return;
  const rowList& baseRows = plan.base->rowStorage();
  size_t work = baseRows.size();
  if (!plan.stages.empty() && plan.stages[0].keys.empty()) work *= plan.stages[0].right->rowCount();
  if (among.worth(work) && !plan.stages.empty() && !plan.base->getCols().empty())
    return printShared(
        out, plan.stages[0].right->rowCount() >= manyRightRows ? among.widened() : among, form);
  assembleInto(out, form, [&](auto& emit) {
    rowList::reader rows(baseRows);
    chainProbe(plan, built).run(emit, rows);
  });
}

table joinChain::materialize(std::string_view title) const {
  table result(title);
  for (const col& column : plan.resultCols) result.addcol(column);
  rowSink sink{result.rowStorage()};
  resultRows<rowSink> emit{sink};
  rowList::reader rows(plan.base->rowStorage());
  chainProbe(plan, built).run(emit, rows);
  return result;
}

namespace {

// The fingerprint of the key that the cells of a row read by `read` give.
template <class SlotOf>
uint64_t fingerprintOfRow(const stagePlan& stage, const fieldReads& read,
                          const std::vector<col>& cols, std::string_view row, const keySeed& seed,
                          const SlotOf& slotOf) {
  constexpr size_t fewCells = 8;
  cell few[fewCells];
  std::vector<cell> many(read.fields.size() > fewCells ? read.fields.size() : 0);
  cell* cells = many.empty() ? few : many.data();
  readCells(row, read, cols, cells);
  return fingerprint(stage, seed,
                     [&](const keyPair& pair) -> const cell& { return cells[slotOf(pair)]; });
}

}  // namespace

uint64_t chainShape::baseFingerprint(std::string_view row, const keySeed& seed) const {
  return fingerprintOfRow(plan.stages[0], plan.baseRead, plan.base->getCols(), row, seed,
                          [](const keyPair& pair) { return pair.leftSlot; });
}

uint64_t chainShape::rightFingerprint(std::string_view row, const keySeed& seed) const {
  const stagePlan& stage = plan.stages[0];
  return fingerprintOfRow(stage, stage.keyRead, stage.right->getCols(), row, seed,
                          [](const keyPair& pair) { return pair.rightSlot; });
}
