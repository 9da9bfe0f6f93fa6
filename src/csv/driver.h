#pragma once
#include <string>

#include "csv/request.h"

// Reads every input, infers the column types over all of them, joins them with natjoin's join
// and writes the result as CSV with a header row. Throws csvError for any fault, before the
// result file is opened where the fault lies in the inputs; a result file that the run created
// is removed again when a fault comes later.
void joinFiles(const joinRequest& request);
