#pragma once
// Which code page a dBASE table's text is in: the language driver byte (or, for level 7,
// the driver name) mapped to a Windows/DOS code page, with the session's default and
// override applied.
#include <cstdint>
#include <string>

namespace torvek::dbase {

// The code page a language driver ID stands for, or 0 when the ID is none or unknown.
int codePageOfLanguageDriver(uint8_t ldid);

// The code page a level-7 language driver name (e.g. "DB437US0", "DBWINUS0") stands for,
// or 0 when the name is empty or not one we know.
int codePageOfDriverName(const std::string& name);

struct CodePageChoice {
    int codePage = 437;
    std::string source;  // why, for TableInfo::codePageSource
    std::string note;    // set when the table's own choice could not be honoured
};

// The code page an ESRI code page file (.cpg: "ANSI 1250", "UTF-8", "1251", "CP866",
// "88591", ...) names, or 0 when its text is not one we understand.
int codePageOfCpgText(const std::string& text);

// A code page file beside the table: its name, for messages, and its contents.
struct CpgFile {
    std::string name;
    std::string text;
};

// Applies, in order: the override (when not 0), the table's driver name (level 7) or
// byte, a code page file beside a table that records no driver, the default.
CodePageChoice chooseCodePage(int overrideCodePage, int defaultCodePage, uint8_t ldid,
                              const std::string& driverName, const CpgFile* cpg = nullptr);

}  // namespace torvek::dbase
