#pragma once
// Field values of text tables: the text of a field, as it stands in the file, read as a
// value of the field's schema type. Text tables are written by other programs in their
// own conventions, so dates come as month/day/year (slashes), day.month.year (points) or
// year-month-day, numbers with a decimal point (or a comma when there is no point), and
// logicals as T/F, Y/N, J/N, true/false or 1/0.
#include <optional>
#include <string_view>

#include "engine/table/FieldType.h"
#include "engine/table/Value.h"

namespace torvek::text {

std::optional<int64_t> parseTextDate(std::string_view s);
std::optional<int64_t> parseTextTime(std::string_view s);

// The value of `s` for a field of type `type`; nothing when the text is not such a value.
// Text fields are decoded by the caller.
std::optional<Value> parseTextValue(TFieldType type, std::string_view s);

}  // namespace torvek::text
