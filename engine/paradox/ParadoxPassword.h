#pragma once
// Getting the password of a protected table from the session: a password given earlier
// in this process, else the one the program's callback asks the user for.
#include <cstdint>
#include <string>

namespace torvek {
class CodePage;
}

namespace torvek::paradox {

// Returns when a password whose checksum is `key` is known (and remembers it for the
// next cursor); throws EDatabaseError naming `path` when none is given or it is wrong.
void unlockTable(const std::string& path, uint32_t key, const CodePage& cp);

// True when `password` (UTF-8, as typed) opens a table with `key`; the password is taken
// in the table's code page, as the table's writer typed it.
bool passwordFits(const std::string& password, uint32_t key, const CodePage& cp);

}  // namespace torvek::paradox
