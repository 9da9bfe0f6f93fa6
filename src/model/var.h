#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// One cell value: a signed 32-bit integer or a byte string. The kind is fixed when the value is
// made. A string value carries the number 0, so reading its number is always defined.
class var {
 public:
  // An integer value; its text is empty.
  explicit var(int32_t number);
  // A string value holding a copy of `text`; its number is 0.
  explicit var(std::string_view text);

  bool isInt() const { return intType; }
  // The number, whatever the kind.
  int32_t getInt() const { return intVal; }
  // A copy of the text, whatever the kind: an integer value gives the empty text.
  std::string getString() const { return strVal; }

 private:
  bool intType;
  std::string strVal;
  int32_t intVal;
};
