#pragma once
#include <string_view>
#include <vector>

#include "join/buildstage.h"
#include "join/printedtext.h"
#include "join/run.h"

// Assembles result rows, each as its printed text and a line end, into a sink that lends room
// for a line and takes it back filled: reserve(size) gives where `size` bytes go, commit(past)
// takes the bytes up to `past`. The sink is the output itself, one thread's blocks of it, or a
// table's rows, so printing and building a table assemble rows the same way. This is the
// `Emit` of a chainProbe.
template <class Sink>
struct resultRows {
  Sink& out;

  // A row of a chain without joins: the base row's text.
  void row(std::string_view text) {
    char* at = out.reserve(text.size() + 1);
    at = copyBytes(at, text.data(), text.size());
    *at++ = '\n';
    out.commit(at);
  }

  // One row per partner in the run at `found` of the join `stage`: the pieces, then the
  // partner's kept fields when the join keeps any (`kept`), separated by commas.
  void run(const std::vector<std::string_view>& pieces, const builtStage& stage, bool kept,
           partnerRun found) {
    if (found.isRow()) {  // one row, its kept fields taken out of its text
      const rowsInPlace& inPlace = stage.inPlace;
      if (kept) {
        std::string_view ahead =
            inPlace.kept.spanAhead(inPlace.start + found.offset(), inPlace.stop);
        if (ahead.data() != nullptr) {
          if (pieces.size() == 1) return pieceAndKept(pieces[0], ahead);  // as most joins print
          return piecesAndKept(pieces, ahead);  // the last join of a chain
        }
      }
      std::string_view text = inPlace.text(found.offset());
      size_t size = fixedSize(pieces, kept) + keptFields::bound(text);
      char* at = writePieces(pieces, kept, out.reserve(size + 1));
      if (kept) at = inPlace.kept.copy(text, at);
      *at++ = '\n';
      out.commit(at);
      return;
    }
    if (pieces.size() == 1 && kept) {  // the common two-table case
      std::string_view piece = pieces[0];
      if constexpr (requires(std::string_view line) { out.commitAfter(line); }) {
        if (out.startRows(piece))  // a sink that takes the rows apart (rewrite.h)
          return stage.records.forLines(
              found.offset(), [&](std::string_view keptLine) { out.commitAfter(keptLine); });
      }
      stage.records.forLines(found.offset(),
                             [&](std::string_view keptLine) { pieceAndKept(piece, keptLine); });
      return;
    }
    size_t fixed = fixedSize(pieces, kept);
    stage.records.forLines(found.offset(), [&](std::string_view keptLine) {
      char* at = writePieces(pieces, kept, out.reserve(fixed + keptLine.size() + 1));
      if (kept) at = copyBytes(at, keptLine.data(), keptLine.size());
      *at++ = '\n';
      out.commit(at);
    });
  }

 private:
  // One result row of a piece and a kept line, a comma between them.
  [[gnu::always_inline]] void pieceAndKept(std::string_view piece, std::string_view keptLine) {
    char* at = out.reserve(piece.size() + keptLine.size() + 2);
    at = copyBytes(at, piece.data(), piece.size());
    *at++ = ',';
    at = copyBytes(at, keptLine.data(), keptLine.size());
    *at++ = '\n';
    out.commit(at);
  }
  // One result row of the pieces and a kept line, a comma after each piece.
  void piecesAndKept(const std::vector<std::string_view>& pieces, std::string_view keptLine) {
    char* at =
        writePieces(pieces, true, out.reserve(fixedSize(pieces, true) + keptLine.size() + 1));
    at = copyBytes(at, keptLine.data(), keptLine.size());
    *at++ = '\n';
    out.commit(at);
  }
  // The bytes of the pieces and the commas after them, the kept line and line end aside.
  [[gnu::always_inline]] static size_t fixedSize(const std::vector<std::string_view>& pieces,
                                                 bool kept) {
    size_t fixed = pieces.size();  // a comma after each piece, or the line end
    for (std::string_view piece : pieces) fixed += piece.size();
    if (!kept && !pieces.empty()) --fixed;  // no comma after the last piece
    return fixed;
  }
  // Writes the pieces at `at`, a comma between two and after the last when a kept line follows.
  [[gnu::always_inline]] static char* writePieces(const std::vector<std::string_view>& pieces,
                                                  bool kept, char* at) {
    for (size_t index = 0; index < pieces.size(); ++index) {
      if (index > 0) *at++ = ',';
      at = copyBytes(at, pieces[index].data(), pieces[index].size());
    }
    if (kept && !pieces.empty()) *at++ = ',';
    return at;
  }
};
