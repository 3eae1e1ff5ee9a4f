// Index key and FOR expressions come from index files, which may be damaged: compile
// arbitrary text against a small real table, and evaluate what compiles on its records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codepage/CodePage.h"
#include "engine/dbase/DbaseCodePages.h"
#include "engine/dbase/DbaseLayout.h"
#include "engine/dbase/IndexExpression.h"
#include "engine/io/Error.h"
#include "engine/io/File.h"

#ifndef TORVEK_FUZZ_TABLE
#define TORVEK_FUZZ_TABLE ""
#endif

namespace {

// What compiling and evaluating need. bytes holds the file from offset 0, so record offsets count
// from the start of the header.
struct Table {
    torvek::dbase::DbaseLayout layout;
    const torvek::CodePage* cp = nullptr;
    std::vector<uint8_t> bytes;
};

std::optional<Table> load() {
    try {
        Table t;
        auto file = torvek::io::systemFileSystem().Open(TORVEK_FUZZ_TABLE, false);
        t.layout = torvek::dbase::readLayout(*file, TORVEK_FUZZ_TABLE);
        const auto choice =
            torvek::dbase::chooseCodePage(0, 1252, t.layout.languageDriver, t.layout.driverName);
        t.cp = &torvek::CodePage::get(choice.codePage);
        t.bytes.resize(static_cast<size_t>(file->Size()));
        // Cuts the buffer to the count Read returned, because the bounds check on records relies
        // on bytes.size().
        t.bytes.resize(file->Read(0, t.bytes.size(), t.bytes.data()));
        return t;
    } catch (const torvek::io::Error&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::optional<Table> table = load();
    if (!table) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const torvek::dbase::IndexExpression e(text, table->layout, *table->cp);
        for (uint32_t r = 0; r < table->layout.records; ++r) {
            // Computed in 64 bits so that a large record number times the record length cannot
            // wrap. With a header of 97 and records of 20 bytes, record 3 starts at 97 + 60 = 157.
            const uint64_t at =
                table->layout.headerLength + uint64_t{r} * table->layout.recordLength;
            // The record count comes from the layout, not from the bytes read, so the loop stops
            // at the first record that does not fit whole.
            if (at + table->layout.recordLength > table->bytes.size()) break;
            const uint8_t* rec = table->bytes.data() + at;
            (void)e.evaluate(rec);
            // A FOR condition is a yes or no, so holds is asked only of logical expressions.
            if (e.kind() == torvek::dbase::KeyKind::Logical) (void)e.holds(rec);
        }
    } catch (const torvek::io::Error&) {
        // Refused with a reason: what the table opens read-only for.
    }
    return 0;
}
