// Opens and reads a Paradox table made of the input: the table (.DB), then optionally its
// blob file and its primary index, each after a marker ("\0MB-FILE", "\0PX-FILE"). Every
// record, every value and a scan are read; a file the engine refuses must be refused with
// EDatabaseError, anything else (a crash, a sanitizer report, another exception) is a bug.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/Display.h"
#include "engine/formats/OpenTable.h"
#include "engine/table/Errors.h"
#include "engine/table/Passwords.h"
#include "engine/table/TableFile.h"
#include "fuzz/paradox_input.h"

namespace {

const std::filesystem::path& workDir() {
    static const std::filesystem::path dir = [] {
        auto d =
            std::filesystem::temp_directory_path() / ("torvek-fuzz-px-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

void put(const std::filesystem::path& p, std::string_view bytes, bool present) {
    std::error_code ec;
    if (!present) {
        std::filesystem::remove(p, ec);
        return;
    }
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    const auto [db, mb, px, hasMb, hasPx] = fuzzinput::splitParadoxInput(in);
    const auto dir = workDir();
    put(dir / "t.db", db, true);
    put(dir / "t.mb", mb, hasMb);
    put(dir / "t.px", px, hasPx);

    // The corpus's protected tables use this password; the fuzzer reaches their blocks.
    torvek::PasswordBook passwords;
    passwords.known = {"123"};
    torvek::OpenOptions options;
    options.passwords = &passwords;
    try {
        auto t = torvek::openTableFile((dir / "t.db").string(), options);
        const auto& defs = t->fields();
        std::vector<uint8_t> rec(t->recordSize());
        for (uint32_t i = 0; i < t->recordCount(); ++i) {
            t->readRecord(i, rec.data());
            for (int f = 0; f < static_cast<int>(defs.size()); ++f) {
                t->isBlank(rec.data(), f);
                t->rawText(rec.data(), f);
                torvek::displayText(defs[static_cast<size_t>(f)], t->value(rec.data(), f));
            }
        }
        uint32_t seen = 0;
        t->scan(0, t->recordCount(), [&](uint32_t, const uint8_t*) { return ++seen < 100000; });
        // Random access backwards, through the block cache.
        for (uint32_t i = t->recordCount(); i-- > 0 && i + 64 > t->recordCount();)
            t->readRecord(i, rec.data());
    } catch (const torvek::io::Error&) {
        // A refused file: fine.
    }
    return 0;
}
