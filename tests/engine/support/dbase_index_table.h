/*
 * Reads a dBASE file twice, through the engine's layout reader and as raw bytes, so a field can be
 * decoded straight from its record's address. loadTable fills a Table; fieldValue then looks the
 * field up by its raw name and decodes it with the table's code page.
 */
#pragma once
// A dBASE table read whole for the index expression tests: its layout, code page and
// records.
#include <string>

#include "engine/codepage/CodePage.h"
#include "engine/dbase/DbaseCodePages.h"
#include "engine/dbase/DbaseLayout.h"
#include "engine/dbase/DbaseValues.h"
#include "engine/io/File.h"
#include "engine/table/Value.h"
#include "tests/engine/support/dbase_test_util.h"

namespace dbaseexpr {

using namespace torvek;
using namespace torvek::dbase;

// A table read whole: its layout, code page and records.
struct Table {
    std::string path;
    DbaseLayout layout;
    const CodePage* cp = nullptr;
    std::string bytes;
    // Points into bytes, so it holds only while this Table lives unchanged; i counts from 0 and
    // must be below the number of records.
    const uint8_t* record(size_t i) const {
        return reinterpret_cast<const uint8_t*>(bytes.data()) + layout.headerLength +
               i * layout.recordLength;
    }
};

inline Table loadTable(const std::string& path) {
    Table t;
    t.path = path;
    auto file = io::systemFileSystem().Open(path, false);
    t.layout = readLayout(*file, path);
    const CodePageChoice choice =
        chooseCodePage(0, 1252, t.layout.languageDriver, t.layout.driverName);
    t.cp = &CodePage::get(choice.codePage);
    t.bytes = dbasetest::readBytes(path);
    return t;
}

inline int fieldIndex(const Table& t, const std::string& name) {
    for (size_t i = 0; i < t.layout.fields.size(); ++i)
        if (t.layout.fields[i].rawName == name) return static_cast<int>(i);
    // Marks the test failed without stopping it, so the caller goes on with field 0.
    ADD_FAILURE() << "no field " << name;
    return 0;
}

inline Value fieldValue(const Table& t, size_t rec, const std::string& name) {
    const DbaseField& f = t.layout.fields[static_cast<size_t>(fieldIndex(t, name))];
    return decodeField(t.layout, f, t.record(rec), *t.cp);
}

inline std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string r;
    // Unsigned, or a byte from 0x80 up could index before the digits: 0xE9 gives d[14] and d[9],
    // "e9".
    for (unsigned char c : s) {
        r += d[c >> 4];
        r += d[c & 15];
    }
    return r;
}

}  // namespace dbaseexpr
