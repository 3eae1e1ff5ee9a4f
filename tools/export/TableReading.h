#pragma once
// Opening a table for reading as torvek-cli's commands and the export do: the code page
// override, the record filter and the password book, in one place.
#include <string>

#include "engine/cursor/TTable.h"
#include "engine/table/Passwords.h"

namespace torvek::exporter {

struct ReadOptions {
    int codepage = 0;    // decode text with this code page whatever the table says (0: its own)
    std::string filter;  // only records passing this expression (UTF-8); empty: all
    bool caseInsensitive = false, noPartial = false;
    PasswordBook* passwords = nullptr;
    bool readOnly = false;  // open for reading only (the export never changes a table)
};

// Sets `t` up for the table at `path` (UTF-8) with `o`; does not open it.
void prepareTable(TTable& t, const std::string& path, const ReadOptions& o);

}  // namespace torvek::exporter
