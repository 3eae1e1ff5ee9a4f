// torvek-cli's deleted records: `dump --deleted` against dbfread's reading of the same
// tables (its live and deleted records, in their places in the file), the _deleted column
// of CSV and JSON lines alike, and `apply --deleted` with `recall`, read back by dbfread.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/support/dbase_test_util.h"
#include "tests/support/Process.h"

using namespace dbasetest;

namespace {

const std::string kCli = TORVEK_CLI_PATH;
const std::string kPeople = std::string(TORVEK_FIXTURES_DIR) + "/cursor/people.dbf";

struct CliRun {
    std::string out;
    int status = 0;
};

// Standard output alone (the warnings some corpus tables draw go to standard error), or
// with standard error after it.
CliRun cli(const std::string& args, bool withStderr = false) {
    CliRun r;
    r.out = testsupport::runCommand(
        shellQuote(kCli) + " " + args +
            (withStderr ? std::string(" 2>&1") : std::string(" 2>") + testsupport::kNullDevice),
        &r.status);
    return r;
}

int codePageOf(const std::string& table) {
    const std::string info = cli("info " + shellQuote(table)).out;
    const size_t at = info.find("code page: ");
    return at == std::string::npos ? 437 : std::stoi(info.substr(at + 11));
}

OracleResult dbfread(const std::string& table, bool deleted) {
    return runJsonLinesOracle("/usr/bin/python3 " + shellQuote(kOracle) + " " + shellQuote(table) +
                              " --encoding " + pythonCodec(codePageOf(table)) +
                              (deleted ? " --deleted" : ""));
}

// Two JSON values alike: numbers by value (we write 450000.50, Python 450000.5).
bool same(const Json& a, const Json& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case Json::Null: return true;
        case Json::Bool: return a.b == b.b;
        case Json::Number:
            return std::fabs(a.number() - b.number()) <=
                   1e-9 * std::max(1.0, std::fabs(b.number()));
        case Json::String: return a.text == b.text;
        default: return false;
    }
}

// "" when every record and member agrees, else the first difference.
std::string difference(const std::vector<Json>& ours, const std::vector<Json>& theirs) {
    if (ours.size() != theirs.size())
        return "we give " + std::to_string(ours.size()) + " records, dbfread " +
               std::to_string(theirs.size());
    for (size_t r = 0; r < ours.size(); ++r) {
        const auto& a = ours[r].members;
        const auto& b = theirs[r].members;
        if (a.size() != b.size()) return "record " + std::to_string(r) + ": member count";
        for (size_t m = 0; m < a.size(); ++m)
            if (a[m].first != b[m].first || !same(a[m].second, b[m].second))
                return "record " + std::to_string(r) + " " + a[m].first + ": ours " +
                       a[m].second.text + ", dbfread's " + b[m].first + " " + b[m].second.text;
    }
    return "";
}

// Tables of the corpus with records marked deleted, of several writers and families.
const char* const kTablesWithDeleted[] = {
    "fixture:cursor/people.dbf",       // dBASE III, one deleted of ten
    "dbase/dans-dbase3plus/cars.dbf",  // with a .DBT memo file
    "dbase/dbffile/PYACFL.DBF",        // most of its records deleted
    "dbase/dbffile/vfp9_30_memo.dbf",  // Visual FoxPro with an .FPT
    "dbase/go-foxpro-dbf/TEST.DBF",    // FoxPro
    "dbase/xbasej/class.dbf",          // dBASE III with memo
    "dbase/dbffile/WSPMST.DBF",        // 6802 records, five deleted among them
};

std::string sourceOf(const std::string& t) {
    if (t.rfind("fixture:", 0) == 0) return std::string(TORVEK_FIXTURES_DIR) + "/" + t.substr(8);
    return kTables + "/" + t;
}

TEST(CliDeleted, DumpWithDeletedMatchesDbfreadRecordsAndMarks) {
    for (const char* t : kTablesWithDeleted) {
        const std::string table = sourceOf(t);
        SCOPED_TRACE(t);
        const OracleResult oracle = dbfread(table, true);
        ASSERT_EQ(oracle.status, 0) << oracle.error;
        const CliRun dump = cli("dump --deleted " + shellQuote(table));
        ASSERT_EQ(dump.status, 0) << dump.out;
        const auto ours = testsupport::parseJsonLines(dump.out);
        EXPECT_EQ(difference(ours, oracle.records), "");
        size_t deleted = 0;
        for (const auto& r : ours) {
            ASSERT_FALSE(r.members.empty());
            EXPECT_EQ(r.members.back().first, "_deleted") << "the last column";
            deleted += r.members.back().second.b;
        }
        EXPECT_GT(deleted, 0u);

        // Without --deleted: dbfread's live records, and no _deleted column.
        const OracleResult live = dbfread(table, false);
        const CliRun plain = cli("dump " + shellQuote(table));
        ASSERT_EQ(plain.status, 0) << plain.out;
        EXPECT_EQ(difference(testsupport::parseJsonLines(plain.out), live.records), "");
        EXPECT_EQ(live.records.size() + deleted, ours.size());

        // CSV has the same column last, with the same marks.
        const CliRun csv = cli("dump --deleted --format csv " + shellQuote(table));
        ASSERT_EQ(csv.status, 0);
        std::istringstream in(csv.out);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line.substr(line.rfind(',') + 1), "_deleted");
        std::string marks, wanted;
        // Memos may hold line breaks inside quotes: only the lines that end a record count.
        while (std::getline(in, line)) {
            if (line.size() >= 5 && line.compare(line.size() - 5, 5, ",true") == 0)
                marks += "t";
            else if (line.size() >= 6 && line.compare(line.size() - 6, 6, ",false") == 0)
                marks += "f";
        }
        for (const auto& r : ours) wanted += r.members.back().second.b ? "t" : "f";
        EXPECT_EQ(marks, wanted);
    }
}

TEST(CliDeleted, RecallThroughApplyIsLiveForDbfread) {
    for (const char* t : kTablesWithDeleted) {
        SCOPED_TRACE(t);
        TempDir dir;
        const std::string table = copyTable(sourceOf(t), dir);
        // The first deleted record, found in dump --deleted.
        const auto before =
            testsupport::parseJsonLines(cli("dump --deleted " + shellQuote(table)).out);
        size_t at = 0;
        while (at < before.size() && !before[at].members.back().second.b) ++at;
        ASSERT_LT(at, before.size());
        const std::string script = "goto " + std::to_string(at + 1) + "\nrecall\nprint\n";
        const std::string scriptPath = dir.write("script.txt", script);
        const CliRun r =
            cli("apply --deleted " + shellQuote(table) + " " + shellQuote(scriptPath), true);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("\"_deleted\":false"), std::string::npos) << r.out;

        // dbfread: the record is among the live ones now, with the values it had.
        const OracleResult after = dbfread(table, true);
        ASSERT_EQ(after.status, 0) << after.error;
        ASSERT_EQ(after.records.size(), before.size());
        ASSERT_FALSE(after.records[at].members.back().second.b);
        std::vector<Json> wanted = before;
        wanted[at].members.back().second.b = false;
        EXPECT_EQ(difference(wanted, after.records), "");
        EXPECT_EQ(dbfread(table, false).records.size(),
                  testsupport::parseJsonLines(cli("dump " + shellQuote(table)).out).size());
    }
}

TEST(CliDeleted, RecallIsRefusedWhereItCannotBeDone) {
    struct Case {
        const char* name;
        const char* options;
        const char* script;
        bool fileReadOnly;
        const char* message;
    } cases[] = {
        {"a read-only file", "--deleted", "goto 5\nrecall\n", true, "the file is not writable"},
        {"deleted records not shown", "", "goto 5\nrecall\n", false, "not shown marked deleted"},
        {"a live record", "--deleted", "goto 1\nrecall\n", false, "not shown marked deleted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string table = copyTable(kPeople, dir);
        const std::string bytes = readBytes(table);
        const std::string scriptPath = dir.write("script.txt", c.script);
        if (c.fileReadOnly)
            fs::permissions(
                table, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                fs::perm_options::remove);
        const CliRun r = cli("apply " + std::string(c.options) + " " + shellQuote(table) + " " +
                                 shellQuote(scriptPath),
                             true);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(readBytes(table), bytes) << "nothing changed";
        fs::permissions(table, fs::perms::owner_write, fs::perm_options::add);
    }
}

TEST(CliDeleted, AParadoxTableGivesItsRecordsAllLive) {
    const std::string table = kTables + "/paradox/paradoxdriver-db/ORDERS.DB";
    const CliRun plain = cli("dump " + shellQuote(table));
    const CliRun all = cli("dump --deleted " + shellQuote(table));
    ASSERT_EQ(plain.status, 0);
    ASSERT_EQ(all.status, 0);
    const auto a = testsupport::parseJsonLines(plain.out);
    auto b = testsupport::parseJsonLines(all.out);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(b.empty());
    for (auto& r : b) {
        ASSERT_EQ(r.members.back().first, "_deleted");
        EXPECT_FALSE(r.members.back().second.b);
        r.members.pop_back();
    }
    EXPECT_EQ(difference(b, a), "");
}

}  // namespace
