#pragma once
// Helpers of the Paradox and text-table tests: the test corpus, temporary copies of
// tables with their companion files, running the command-line programs and reading their
// output.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/table/Passwords.h"
#include "engine/table/TableFile.h"
#include "tests/support/Json.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace pxtest {

namespace fs = std::filesystem;

// Every Paradox table (.db in any case) under the test corpus's paradox/ folder, and the
// Icelandic one, sorted.
std::vector<std::string> corpusParadoxTables();
std::string corpus(const std::string& relative);  // path under the test corpus's tables folder

// A temporary folder removed with everything in it at the end of the test.
using testsupport::TempDir;

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// Scrambles a table of level 4 or later (and its blob file, when `mb` is not empty) under
// `password`, as a table protected by its maker reads.
void protectTable(const std::string& db, const std::string& mb, const std::string& password);
void patchByte(const std::string& path, uint64_t offset, uint8_t value);

// Runs a command; returns its standard output, and its exit status in `status`.
inline std::string run(const std::string& command, int* status = nullptr) {
    return testsupport::runCommand(command, status);
}
using testsupport::shellQuote;

// The records the command-line programs print, one JSON object per line.
using testsupport::Json;
using testsupport::parseJson;
using testsupport::parseJsonLines;

std::string base64Decode(const std::string& s);

// Options that open a protected table with `book`'s passwords; `readOnly` as asked.
inline torvek::OpenOptions withPasswords(torvek::PasswordBook& book, bool readOnly = false) {
    torvek::OpenOptions o;
    o.passwords = &book;
    o.readOnly = readOnly;
    return o;
}

}  // namespace pxtest
