// A cell value is a small tagged pair. Both constructors set every field, so copying a value
// never reads an unset number.
#include "model/var.h"

var::var(int32_t number) : intType(true), strVal(), intVal(number) {}

var::var(std::string_view text) : intType(false), strVal(text), intVal(0) {}
