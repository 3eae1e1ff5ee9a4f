// Changes a Paradox table made of the input (see change_common.h for what must hold).
// The input is a count byte n, n operation bytes, then the files as for paradox_open:
// the table, then optionally "\0MB-FILE" and its blob file, "\0PX-FILE" and its primary
// index.
#include <string_view>

#include "engine/table/Passwords.h"
#include "fuzz/change_common.h"
#include "fuzz/paradox_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t nops = std::min<size_t>(data[0], size - 1);
    std::string_view in(reinterpret_cast<const char*>(data) + 1 + nops, size - 1 - nops);
    const auto [db, mb, px, hasMb, hasPx] = fuzzinput::splitParadoxInput(in);
    torvek::io::MemFileSystem fs;
    auto put = [&](const std::string& name, std::string_view bytes) {
        fs.Put(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    };
    put("/t/t.db", db);
    if (hasMb) put("/t/t.mb", mb);
    if (hasPx) put("/t/t.px", px);
    fs.SyncDir("/t");
    // The corpus's protected tables use this password.
    torvek::PasswordBook passwords;
    passwords.known = {"123"};
    fuzzchange::run(fs, "/t/t.db", {"/t/t.db", "/t/t.mb", "/t/t.px"}, {data + 1, nops}, &passwords);
    return 0;
}
