#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "csv/chunks.h"
#include "csv/inference.h"

// Turns CSV records into natjoin data lines, one per record and each ended by "\n": an integer
// column's value as it is (it is canonical), a text column's value encoded (see encoding.h)
// between single quotes, fields separated by ",". The lines are in natjoin's printed form, so
// the join keeps them where they lie, without copying them.

// The bytes encodeChunk writes for the chunk that `survey` describes, keeping the fields
// `fields` of each record under the column types `isInt` (one per kept field).
size_t encodedSize(const chunkSurvey& survey, const std::vector<uint32_t>& fields,
                   const std::vector<char>& isInt);

// Writes the data lines of every record of `chunk` at `into` and returns where they end: of
// each record the fields `fields`, in that order, a missing one (a short record that the
// survey padded) empty. The chunk must be one that surveyChunk accepted.
char* encodeChunk(const textChunk& chunk, char delimiter, const std::vector<uint32_t>& fields,
                  const std::vector<char>& isInt, char* into);
