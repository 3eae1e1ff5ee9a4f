#pragma once
// Getting the password of a protected table: one given earlier, else the one the program
// asks the user for.
#include <cstdint>
#include <string>

namespace torvek {
class CodePage;
struct PasswordBook;
}  // namespace torvek

namespace torvek::paradox {

// Returns when a password whose checksum is `key` is in `book` or given by its `ask` (and
// then remembered there for the next cursor); throws EDatabaseError naming `path` when
// none is given or it is wrong.
void unlockTable(const std::string& path, uint32_t key, const CodePage& cp, PasswordBook* book);

// True when `password` (UTF-8, as typed) opens a table with `key`; the password is taken
// in the table's code page, as the table's writer typed it.
bool passwordFits(const std::string& password, uint32_t key, const CodePage& cp);

}  // namespace torvek::paradox
