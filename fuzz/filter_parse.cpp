// Filter expressions come from the user and from scripts: parse arbitrary text, and
// compile what parses against a small real table.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/codepage/CodePage.h"
#include "engine/cursor/filter/Filter.h"
#include "engine/formats/OpenTable.h"
#include "engine/table/Errors.h"
#include "engine/table/TableFile.h"

#ifndef TORVEK_FUZZ_TABLE
#define TORVEK_FUZZ_TABLE ""
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Opened on the first call and shared by every later input. When the open throws io::Error the
    // pointer stays null, and inputs are then parsed but not compiled.
    static std::unique_ptr<torvek::TableFile> table = [] {
        std::unique_ptr<torvek::TableFile> t;
        try {
            t = torvek::openTableFile(TORVEK_FUZZ_TABLE);
        } catch (const torvek::io::Error&) {
        }
        return t;
    }();
    std::u16string text =
        torvek::fromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        auto node = torvek::parseFilter(text);
        if (node && table) {
            // The two low bits of flags go through the four combinations of the two compile
            // options: flags 2, for example, gives {false, true}.
            for (int flags = 0; flags < 4; ++flags) {
                auto f = torvek::CompiledFilter::compile(*node, *table,
                                                         {bool(flags & 1), bool(flags & 2)});
                table->scan(0, table->recordCount(), [&](uint32_t, const uint8_t* rec) {
                    // The result is dropped because only a crash or a foreign exception counts. An
                    // io::Error ends this input, skipping the remaining combinations.
                    f->matches(rec);
                    return true;
                });
            }
        }
    } catch (const torvek::io::Error&) {
    }
    return 0;
}
