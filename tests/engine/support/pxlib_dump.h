#pragma once
// The records of a Paradox file as pxlib reads them (tests/oracle/px_oracle.c, which
// prints them like `torvek-cli dump --format jsonl`) and as the command line dumps them:
// the one place the tests run either.
#include <string>
#include <vector>

#include "tests/support/Json.h"
#include "tests/support/Process.h"

namespace pxoracle {

struct Dump {
    int status = -1;  // the program's exit status
    std::string out;  // one JSON object per record
    std::vector<testsupport::Json> records() const { return testsupport::parseJsonLines(out); }
};

#ifdef TORVEK_PX_ORACLE
// pxlib's reading of `file`, a table or an index file read as a table; its warnings are
// left out. Given `primaryIndex`, pxlib reads the records through that index, checking
// that its counts add up, and its warnings are part of the output. A minute at most.
inline Dump pxlibDump(const std::string& file, const std::string& primaryIndex = "") {
    Dump d;
    std::string command = "timeout 60 " + testsupport::shellQuote(TORVEK_PX_ORACLE) + " " +
                          testsupport::shellQuote(file);
    if (primaryIndex.empty())
        command += " 2>/dev/null";
    else
        command += " --index " + testsupport::shellQuote(primaryIndex) + " 2>&1";
    d.out = testsupport::runCommand(command, &d.status);
    return d;
}
#endif

// `torvek-cli dump --format jsonl` of `table`, with the further `options` (quoted already).
inline Dump cliDump(const std::string& table, const std::string& options = "") {
    Dump d;
    d.out = testsupport::runCommand(testsupport::shellQuote(TORVEK_CLI_PATH) +
                                        " dump --format jsonl " + testsupport::shellQuote(table) +
                                        (options.empty() ? "" : " " + options),
                                    &d.status);
    return d;
}

}  // namespace pxoracle
