#pragma once
#include <string>

// The one fault type of natjoin-csv: a file that cannot be read or written, or CSV text that
// cannot be taken as a table. `message` is one line, naming the file (and the line) at fault;
// `main` prints it and turns it into the exit status. A result whose reader closed the pipe it
// goes to is a fault that `main` reports by the status alone, as filters do (`quiet`).
struct csvError {
  std::string message;
  bool quiet = false;
};
