#pragma once
// The language drivers that Paradox tables and text-table schemas name, and the code page
// each one implies.
#include <string>

namespace torvek {

// The code page a language driver implies (names as stored, case matters), 0 when the
// name is not known.
int languageDriverCodePage(const std::string& driverName);

}  // namespace torvek
