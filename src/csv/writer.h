#pragma once
#include <string_view>

// Writes `value` at `into` as one CSV field and returns where it ends: quoted, its quotes
// doubled, when it holds `delimiter`, a quote, a line feed or a carriage return, as is
// otherwise; at most 2 * size + 2 bytes. A record's lone empty field, which would be an empty
// line, is the caller's to quote.
char* writeCsvField(char* into, std::string_view value, char delimiter);
