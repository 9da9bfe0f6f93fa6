#pragma once
#include <string>

#include "csv/request.h"

// What the command line asks for: a join, the help, the version, or nothing it can do (with
// the reason in `fault`).
struct commandLine {
  enum { join, help, version, wrong } action = join;
  joinRequest request;
  std::string fault;  // why the command line is wrong
};

// Reads the options and the file names. An option takes its value as the next argument or
// after "="; "--" ends the options; "-" alone is a file name (standard input or output).
// `terminal` tells whether standard error is a terminal, where the progress line is shown
// unless --quiet or --explain says otherwise.
commandLine readCommandLine(int argc, char** argv, bool terminal);
