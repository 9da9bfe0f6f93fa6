#pragma once
#include <string>
#include <string_view>

// One column definition: a name and a type text. Only the type text's first character is
// interpreted: a lower-case 'i' makes an integer column, anything else a string column.
class col {
 public:
  col(std::string_view name, std::string_view type);

  bool isInt() const { return intType; }
  std::string getName() const { return name; }
  std::string getType() const { return type; }
  // Read-only views for hot paths that must not copy.
  std::string_view nameView() const { return name; }
  std::string_view typeView() const { return type; }

 private:
  bool intType;
  std::string name;
  std::string type;
};
