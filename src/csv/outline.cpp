// Describing the chain of joins before it runs. The outline follows the names as the engine's
// plan does (join/plan.h); it is kept apart from that plan because the inputs' types are not
// yet settled when it is needed, and because its text is natjoin-csv's own.
#include "csv/outline.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

#include "csv/writer.h"

namespace {

// Folds one byte at a time, so a letter encoded in several bytes is not folded as a whole. The
// lambda takes unsigned char because std::tolower is undefined for negative values other than EOF.
std::string lowerCase(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char byte) { return char(std::tolower(byte)); });
  return lower;
}

// A name as the description shows it: quoted as a CSV field where it must be, "" when empty.
std::string shown(const std::string& name) {
  if (name.empty()) return "\"\"";
  // The longest text writeCsvField can write: each byte a doubled quote, plus the two enclosing
  // ones. The name a"b gets 8 bytes of room, fills 6 and is cut to those.
  std::string text(2 * name.size() + 2, '\0');
  text.resize(size_t(writeCsvField(text.data(), name, ',') - text.data()));
  return text;
}

std::string listOf(const std::vector<std::string>& names) {
  std::string text;
  // An empty name is shown as two quotes, so `text` is empty only before the first name and no
  // comma is lost.
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + shown(name);
  return names.empty() ? "none" : text;
}

std::string rowsOf(size_t rows) { return std::to_string(rows) + (rows == 1 ? " row" : " rows"); }

}  // namespace

chainOutline outlineOf(const std::vector<std::vector<std::string>>& names) {
  chainOutline outline;
  if (names.empty()) return outline;
  outline.resultNames = names[0];
  // Holds the same names as resultNames, for lookup; `brought` holds just those that inputs after
  // the first added.
  std::unordered_set<std::string> inResult(names[0].begin(), names[0].end());
  std::unordered_set<std::string> brought;
  for (size_t input = 1; input < names.size(); ++input) {
    joinStep& step = outline.steps.emplace_back();
    std::unordered_set<std::string> right(names[input].begin(), names[input].end());
    // Runs before this input's new names are appended, so only names from earlier inputs can
    // match. A brought name that two later inputs share is listed twice in broughtThenShared.
    for (const std::string& name : outline.resultNames) {
      if (!right.count(name)) continue;
      step.shared.push_back(name);
      if (brought.count(name)) outline.broughtThenShared.push_back(name);
    }
    // Built before the loop below appends names, so an input is not compared with itself. emplace
    // keeps the first spelling: with Id and ID in the result, id is paired with Id.
    std::unordered_map<std::string, std::string> resultByLower;
    for (const std::string& name : outline.resultNames)
      resultByLower.emplace(lowerCase(name), name);
    for (const std::string& name : names[input]) {
      // Skips shared names and also a repeat within this input, since each new name enters
      // inResult at once.
      if (inResult.count(name)) continue;
      auto match = resultByLower.find(lowerCase(name));
      if (match != resultByLower.end())
        step.caseOnly.insert(step.caseOnly.end(), {name, match->second});
      outline.resultNames.push_back(name);
      inResult.insert(name);
      brought.insert(name);
    }
  }
  return outline;
}

std::string describePlan(const chainOutline& outline, const std::vector<inputSummary>& inputs,
                         bool left) {
  std::string text;
  for (size_t input = 0; input < inputs.size(); ++input) {
    text += "input " + std::to_string(input + 1) + ": " + inputs[input].name + ", " +
            rowsOf(inputs[input].rows) + ", columns " + listOf(inputs[input].names) + "\n";
  }
  for (size_t index = 0; index < outline.steps.size(); ++index) {
    const joinStep& step = outline.steps[index];
    // Step 0 joins inputs[1], so `inputs` must be those the outline was made from, in the same
    // order.
    const inputSummary& right = inputs[index + 1];
    text += "join " + std::to_string(index + 1) + ": " +
            (index == 0 ? inputs[0].name : std::string("the result so far")) + " with " +
            right.name;
    if (step.shared.empty()) text += ": no shared column: cross product";
    for (size_t key = 0; key < step.shared.size(); ++key) {
      // The search succeeds because shared names come from this input's list; its position then
      // indexes isInt.
      size_t column = size_t(std::find(right.names.begin(), right.names.end(), step.shared[key]) -
                             right.names.begin());
      text += (key == 0 ? " on " : ", ") + shown(step.shared[key]) +
              (right.isInt[column] ? " (integer)" : " (text)");
    }
    if (left) text += "; every left row kept";
    text += "\n";
    // Names lie in twos, hence the step of 2; {ID, id} gives one note.
    for (size_t pair = 0; pair + 1 < step.caseOnly.size(); pair += 2) {
      text += "  note: " + shown(step.caseOnly[pair]) + " of " + right.name + " and " +
              shown(step.caseOnly[pair + 1]) +
              " of the left side differ only in letter case, so they do not join\n";
    }
  }
  text += "result: columns " + listOf(outline.resultNames) + "\n";
  return text;
}
