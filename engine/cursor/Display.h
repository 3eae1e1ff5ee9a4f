#pragma once
// Text forms of values in Icelandic conventions (dates dd.mm.yyyy, times hh:mm:ss, decimal
// comma), and the way back from such text (also ISO dates) to a value of a field's type.
#include <optional>
#include <string>

#include "engine/table/TableFile.h"

namespace torvek {

// The engine's text for a value (what AsString gives): memo text in full.
std::u16string valueText(const FieldDef& def, const Value& v);
// What a grid cell shows: like valueText, but memos and blobs as a short line.
std::u16string displayText(const FieldDef& def, const Value& v);
// Parses text typed or given in a filter as a value of the field's type; nothing if the
// text is not such a value.
std::optional<Value> parseValue(const FieldDef& def, std::u16string_view text);

}  // namespace torvek
