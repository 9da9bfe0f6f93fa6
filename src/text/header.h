#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "model/table.h"

// The tokens of a line split at the delimiters "(,) ": the longest runs of other bytes, in
// order. Delimiters at either end or in a row give no empty token. The views point into `line`.
std::vector<std::string_view> splitTokens(std::string_view line);

// The table a header line declares: its first token names it, then each column is a name
// token and a type token; a type token starting with a lower-case 'c' takes the next token as
// its length, giving the type text "char(8)". A missing type token gives the empty type text,
// a missing length token leaves the type token alone. A line without tokens declares nothing.
std::optional<table> parseHeader(std::string_view line);
