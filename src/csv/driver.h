#pragma once
#include <string>

#include "csv/request.h"

// The field delimiter of the file `path`: a tab when `tab` is set or the name ends in ".tsv"
// (in any letter case), before any ".gz" or ".zst", else a comma.
char delimiterOf(const std::string& path, bool tab);
// The table name a file gives: its base name, without any ".gz" or ".zst", up to its last ".",
// or the whole base name.
std::string tableNameOf(const std::string& path);

// Reads every input, infers the column types over all of them, joins them with natjoin's join
// and writes the result as CSV with a header row. Throws csvError for any fault, before the
// result file is opened where the fault lies in the inputs; a result file that the run created
// is removed again when a fault comes later.
void joinFiles(const joinRequest& request);
