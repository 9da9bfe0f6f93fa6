// The command line of natjoin-csv. Options come in any order before the file names, and once
// all are read the edits of --rename and --drop are checked against the inputs they name, so
// that a slip in them is a wrong command line rather than a fault found in a file later.
#include "csv/options.h"

#include <string_view>
#include <vector>

#include "csv/failure.h"
#include "csv/reader.h"

namespace {

struct wrongLine {
  std::string message;
};

// The input part of an edit, "INPUT:" before `rest`: a position or a file name as given.
columnEdit editOf(std::string_view option, std::string_view value, std::string_view& rest) {
  size_t colon = value.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    throw wrongLine{std::string(option) + " " + std::string(value) + ": INPUT:COLUMN expected"};
  }
  columnEdit edit;
  std::string_view input = value.substr(0, colon);
  if (input.find_first_not_of("0123456789") == std::string_view::npos && input.size() < 9) {
    edit.input = std::stoul(std::string(input));
    if (edit.input == 0) throw wrongLine{std::string(option) + ": inputs count from 1"};
  } else {
    edit.inputName = input;
  }
  rest = value.substr(colon + 1);
  return edit;
}

columnEdit renameOf(std::string_view value) {
  std::string_view rest;
  columnEdit edit = editOf("--rename", value, rest);
  size_t equals = rest.find('=');
  if (equals == std::string_view::npos) {
    throw wrongLine{"--rename " + std::string(value) + ": INPUT:OLD=NEW expected"};
  }
  edit.column = rest.substr(0, equals);
  edit.newName = rest.substr(equals + 1);
  return edit;
}

columnEdit dropOf(std::string_view value) {
  std::string_view rest;
  columnEdit edit = editOf("--drop", value, rest);
  edit.column = rest;
  edit.drop = true;
  return edit;
}

// The column names of --columns: one CSV record, so that a name may be quoted.
std::vector<std::string> chosenOf(std::string_view value) {
  std::vector<std::string> names;
  try {
    csvReader reader(value, ',', "--columns");
    std::vector<csvField> fields;
    reader.next(fields);
    for (const csvField& field : fields) names.push_back(fieldValue(field));
    if (reader.next(fields)) throw wrongLine{"--columns: one line of names expected"};
  } catch (const csvError& fault) {
    throw wrongLine{fault.message};
  }
  if (names.empty()) throw wrongLine{"--columns: no column named"};
  return names;
}

// Every edit names an input there is.
void checkEdits(const joinRequest& request) {
  for (const columnEdit& edit : request.edits) {
    const char* option = edit.drop ? "--drop" : "--rename";
    if (edit.input > request.inputs.size()) {
      throw wrongLine{std::string(option) + ": there is no input " + std::to_string(edit.input)};
    }
    bool named = edit.input != 0;
    for (size_t index = 0; index < request.inputs.size(); ++index)
      named = named || edit.appliesTo(index + 1, request.inputs[index]);
    if (!named) throw wrongLine{std::string(option) + ": no input is named " + edit.inputName};
  }
}

// Reads the option at argv[index], moving `index` past its value when it takes one.
void readOption(std::string_view argument, int argc, char** argv, int& index, commandLine& line) {
  joinRequest& request = line.request;
  std::string_view name = argument, value;
  size_t equals = argument.find('=');
  bool inlineValue = argument.substr(0, 2) == "--" && equals != std::string_view::npos;
  if (inlineValue) name = argument.substr(0, equals), value = argument.substr(equals + 1);
  auto valueOf = [&]() -> std::string_view {
    if (inlineValue) return value;
    if (index + 1 >= argc) throw wrongLine{"option " + std::string(name) + " needs a value"};
    return argv[++index];
  };
  if (name == "-h" || name == "--help") {
    line.action = commandLine::help;
  } else if (name == "-V" || name == "--version") {
    line.action = commandLine::version;
  } else if (name == "-t" || name == "--tab") {
    request.tab = true;
  } else if (name == "-v" || name == "--verbose") {
    request.verbose = true;
  } else if (name == "-q" || name == "--quiet") {
    request.progress = false;
  } else if (name == "--explain") {
    request.explainOnly = true;
  } else if (name == "--pad") {
    request.pad = true;
  } else if (name == "--left") {
    request.left = true;
  } else if (name == "--rename") {
    request.edits.push_back(renameOf(valueOf()));
  } else if (name == "--drop") {
    request.edits.push_back(dropOf(valueOf()));
  } else if (name == "-c" || name == "--columns") {
    request.chosen = chosenOf(valueOf());
  } else {
    throw wrongLine{"unknown option " + std::string(argument)};
  }
}

}  // namespace

commandLine readCommandLine(int argc, char** argv, bool terminal) {
  commandLine line;
  joinRequest& request = line.request;
  request.progress = terminal;
  std::vector<std::string> operands;
  try {
    bool optionsEnd = false;
    for (int index = 1; index < argc && line.action == commandLine::join; ++index) {
      std::string_view argument = argv[index];
      if (optionsEnd || argument.size() < 2 || argument[0] != '-') {
        operands.emplace_back(argument);
      } else if (argument == "--") {
        optionsEnd = true;
      } else {
        readOption(argument, argc, argv, index, line);
      }
    }
    if (line.action != commandLine::join) return line;
    if (operands.size() < 2) throw wrongLine{"a result file and at least one input are needed"};
    request.result = operands[0];
    request.inputs.assign(operands.begin() + 1, operands.end());
    size_t standardInputs = 0;
    for (const std::string& input : request.inputs) standardInputs += input == "-";
    if (standardInputs > 1) throw wrongLine{"standard input (-) can be read only once"};
    checkEdits(request);
  } catch (const wrongLine& fault) {
    line.action = commandLine::wrong;
    line.fault = fault.message;
  }
  if (request.explainOnly) request.progress = false;
  return line;
}
