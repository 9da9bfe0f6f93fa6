#pragma once
#include <cstddef>
#include <string>
#include <vector>

// A change to one input's columns before the join: a rename of `column` to `newName`, or its
// drop. `input` is the input's position on the command line (from 1), or 0 for every input
// named `inputName`, as given or by its last path component.
struct columnEdit {
  size_t input = 0;
  std::string inputName;
  std::string column;
  std::string newName;
  bool drop = false;

  // Whether the edit is for the input at `position`, given as `path`.
  bool appliesTo(size_t position, const std::string& path) const {
    if (input != 0) return input == position;
    size_t slash = path.find_last_of('/');
    return path == inputName || (slash != std::string::npos && path.substr(slash + 1) == inputName);
  }
};

// What natjoin-csv is asked to do: join the `inputs`, left to right, into `result`. An input
// or a result named "-" is standard input or standard output.
struct joinRequest {
  std::string result;
  std::vector<std::string> inputs;
  bool tab = false;                 // every file, the result too, is tab-separated
  std::vector<columnEdit> edits;    // applied to each input's header before the join
  std::vector<std::string> chosen;  // the result's columns in this order; empty: all of them
  bool pad = false;                 // a short row gets empty fields at its end
  bool left = false;                // every row of the left side is kept, partners or not
  bool explainOnly = false;         // describe the plan on standard output, write no result
  bool verbose = false;             // describe the plan on standard error while it runs
  bool progress = false;            // show a progress line on standard error
};
