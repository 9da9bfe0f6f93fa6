#pragma once
#include <string>

// The one fault type of natjoin-csv: a file that cannot be read or written, or CSV text that
// cannot be taken as a table. `message` is one line, naming the file (and the line) at fault;
// `main` prints it and turns it into the exit status.
struct csvError {
  std::string message;
};
