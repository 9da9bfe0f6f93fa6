// A column's kind follows from the first byte of its type text alone, so int, integer and i are
// integer columns while Int, INT, char(10) and the empty text are string columns.
#include "model/col.h"

col::col(std::string_view columnName, std::string_view typeName)
    : intType(!typeName.empty() && typeName.front() == 'i'), name(columnName), type(typeName) {}
