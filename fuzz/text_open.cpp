// Opens and reads a text table made of the input: the schema (.SCH), then after a marker
// ("\0TXT-FILE") the data (.TXT), both in an in-memory file system. A file the engine
// refuses must be refused with EDatabaseError; anything else is a bug.
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/cursor/Display.h"
#include "engine/formats/OpenTable.h"
#include "engine/io/MemFileSystem.h"
#include "engine/table/Errors.h"
#include "engine/table/TableFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view kMarker("\0TXT-FILE", 9);
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string_view sch = in, txt;
    if (size_t at = in.find(kMarker); at != std::string_view::npos) {
        sch = in.substr(0, at);
        txt = in.substr(at + kMarker.size());
    }
    torvek::io::MemFileSystem fs;
    fs.Put("/f/T.SCH", std::vector<uint8_t>(sch.begin(), sch.end()));
    fs.Put("/f/T.TXT", std::vector<uint8_t>(txt.begin(), txt.end()));
    torvek::OpenOptions opts;
    opts.fs = &fs;
    try {
        auto t = torvek::openTableFile("/f/T.TXT", opts);
        std::vector<uint8_t> rec(t->recordSize());
        const auto& defs = t->fields();
        for (uint32_t pos = 0; pos < t->recordCount(); ++pos) {
            t->readRecord(pos, rec.data());
            for (size_t f = 0; f < defs.size(); ++f) {
                torvek::displayText(defs[f], t->value(rec.data(), static_cast<int>(f)));
                t->isBlank(rec.data(), static_cast<int>(f));
                if (defs[f].type == ftString) t->rawText(rec.data(), static_cast<int>(f));
            }
        }
        t->scan(0, t->recordCount(), [](uint32_t, const uint8_t*) { return true; });
    } catch (const torvek::io::Error&) {
    }
    return 0;
}
