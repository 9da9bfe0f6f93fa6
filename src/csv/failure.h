#pragma once
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "base/errors.h"

// The one fault type of natjoin-csv: a file that cannot be read or written, or CSV text that
// cannot be taken as a table. `message` is one line, naming the file (and the line) at fault;
// `main` prints it and turns it into the exit status. A result whose reader closed the pipe it
// goes to is a fault that `main` reports by the status alone, as filters do (`quiet`).
struct csvError {
  std::string message;
  bool quiet = false;
};

// A temporary file in `directory` that failed as `failure` says: memory running out when the
// system had no room to map it (std::bad_alloc), else csvError naming the directory, since the
// file itself has no name.
[[noreturn]] inline void throwTemporaryFault(const std::string& directory, const ioError& failure) {
  if (failure.code == ENOMEM) throw std::bad_alloc();
  throw csvError{directory + ": cannot write a temporary file: " + std::strerror(failure.code)};
}
