// Changes a dBASE table made of the input (see change_common.h for what must hold). The
// input is a count byte n, n operation bytes, then the files as for dbase_open: the .DBF,
// optionally followed by "#MEMO#" and the memo file's bytes, put beside the table as both
// NAME.DBT and NAME.FPT so that whichever the header asks for is there.
#include <string_view>

#include "fuzz/change_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t nops = std::min<size_t>(data[0], size - 1);
    std::string_view in(reinterpret_cast<const char*>(data) + 1 + nops, size - 1 - nops);
    std::string_view dbf = in, memo;
    bool hasMemo = false;
    if (size_t at = dbf.find("#MEMO#"); at != std::string_view::npos) {
        memo = dbf.substr(at + 6);
        dbf = dbf.substr(0, at);
        hasMemo = true;
    }
    torvek::io::MemFileSystem fs;
    auto put = [&](const std::string& name, std::string_view bytes) {
        fs.Put(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    };
    put("/t/t.dbf", dbf);
    if (hasMemo) {
        put("/t/t.dbt", memo);
        put("/t/t.fpt", memo);
    }
    fs.SyncDir("/t");
    fuzzchange::run(fs, "/t/t.dbf", {"/t/t.dbf", "/t/t.dbt", "/t/t.fpt"}, {data + 1, nops});
    return 0;
}
