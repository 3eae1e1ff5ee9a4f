// torvek-cli export as a whole: folders (with --recursive), the report on standard error
// and as JSON, a damaged table that leaves nothing behind and does not stop the others,
// names made unique, --if-exists, the options dump has (--filter, --codepage) and
// --dos861; and the CSV and JSON-lines folders, which are dump's own output.
#include <sqlite3.h>

#include <atomic>

#include "tests/export/export_support.h"
#include "tools/export/Export.h"

using namespace exporttest;

namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Json readReport(const std::string& path) { return testsupport::parseJson(readFile(path)); }

// Table names in a SQLite file, and a table's records as dump would print their values.
std::vector<std::string> sqliteTables(const std::string& db) {
    sqlite3* h = nullptr;
    sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h,
                       "SELECT name FROM sqlite_master WHERE type = 'table' AND name <> "
                       "'sqlite_sequence' ORDER BY name",
                       -1, &st, nullptr);
    std::vector<std::string> out;
    while (sqlite3_step(st) == SQLITE_ROW)
        out.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(h);
    return out;
}

long long sqliteCount(const std::string& db, const std::string& table) {
    sqlite3* h = nullptr;
    sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT count(*) FROM \"" + table + "\"";
    long long n = -1;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(h);
    return n;
}

// The text columns of a SQLite table, row by row, joined: enough to compare letters.
std::vector<std::string> sqliteTexts(const std::string& db, const std::string& table) {
    sqlite3* h = nullptr;
    sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT * FROM \"" + table + "\"";
    std::vector<std::string> out;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st); ++i)
                if (sqlite3_column_type(st, i) == SQLITE_TEXT)
                    row += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i))) +
                           "|";
            out.push_back(row);
        }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return out;
}

std::vector<std::string> dumpTexts(const std::string& args) {
    std::vector<std::string> out;
    for (const auto& row : rowsOfDump(cli("dump " + args).out).rows) {
        std::string joined;
        for (const auto& v : row)
            if (v.rfind("s:", 0) == 0) joined += v.substr(2) + "|";
        out.push_back(joined);
    }
    return out;
}

// A folder holding a good table and a copy of calls.dbf whose memo file is cut short:
// its ninth record cannot be read.
struct DamagedFolder {
    testsupport::TempDir dir;
    std::string good, damaged;
    DamagedFolder() {
        fs::create_directory(dir.path() / "in");
        testsupport::TempDir staging;
        const std::string calls =
            staging.copyTable(kTables + "/dbase/infused-dbf-foxprodb/calls.dbf");
        const std::string country = staging.copyTable(kTables + "/paradox/rparadox/country.db");
        for (const auto& e : fs::directory_iterator(staging.path()))
            fs::copy_file(e.path(), dir.path() / "in" / e.path().filename());
        fs::resize_file(dir.path() / "in" / "calls.FPT", 1200);
        good = (dir.path() / "in" / "country.db").string();
        damaged = (dir.path() / "in" / "calls.dbf").string();
    }
    std::string in() const { return (dir.path() / "in").string(); }
};

}  // namespace

// A table that fails part way leaves nothing in any target; the others are written; the
// exit status is 1; both reports say what happened.
TEST(ExportBehaviour, ADamagedTableLeavesNothingAndStopsNothing) {
    DamagedFolder f;
    ASSERT_NE(cli("dump " + q(f.damaged)).status, 0);  // the damage is real
    struct Case {
        const char* target;
        const char* format;
    };
    for (const Case c : {Case{"out.sqlite", ""}, Case{"out.sql", ""}, Case{"folder", "jsonl"},
                         Case{"folder-csv", "csv"}}) {
        SCOPED_TRACE(c.target);
        const std::string target = f.dir.file(c.target),
                          report = f.dir.file(std::string(c.target) + ".json");
        const CliRun r =
            cli("export " + q(f.in()) + " --to " + q(target) + " --report " + q(report) +
                (*c.format ? std::string(" --format ") + c.format : std::string()));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("calls: failed: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("country: 18 records"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("1 of 2 tables written"), std::string::npos) << r.err;
        const Json rep = readReport(report);
        EXPECT_FALSE(rep["complete"].b);
        ASSERT_EQ(rep["tables"].items.size(), 2u);
        const Json& calls = rep["tables"].items[0];
        EXPECT_EQ(calls["name"].text, "calls");
        EXPECT_EQ(calls["status"].text, "failed");
        EXPECT_NE(calls["error"].text.find("memo"), std::string::npos) << calls["error"].text;
        EXPECT_EQ(rep["tables"].items[1]["status"].text, "written");
        EXPECT_EQ(rep["tables"].items[1]["records"].text, "18");
        const std::string t = c.target;
        if (t == "out.sqlite") {
            EXPECT_EQ(sqliteTables(target), std::vector<std::string>{"country"});
            EXPECT_EQ(sqliteCount(target, "country"), 18);
        } else if (t == "out.sql") {
            const std::string script = readFile(target);
            EXPECT_EQ(script.find("\"calls\""), std::string::npos);
            EXPECT_NE(script.find("COPY \"country\""), std::string::npos);
        } else {
            std::vector<std::string> files;
            for (const auto& e : fs::directory_iterator(target))
                files.push_back(e.path().filename().string());
            EXPECT_EQ(files, std::vector<std::string>{std::string("country.") + c.format});
        }
    }
}

// A folder's tables, its subfolders' with --recursive; a name taken twice gets a number,
// and the report says whose it is.
TEST(ExportBehaviour, FoldersAndNames) {
    testsupport::TempDir dir;
    fs::create_directories(dir.path() / "in" / "sub");
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"/dbase/dans-dbase3plus/cars.dbf", "in"},
             {"/dbase/dans-clipper5/cars.DBF", "in/sub"},
             {"/paradox/rparadox/country.db", "in/sub"}}) {
        testsupport::TempDir staging;
        staging.copyTable(kTables + from);
        for (const auto& e : fs::directory_iterator(staging.path()))
            fs::copy_file(e.path(), dir.path() / to / e.path().filename());
    }
    const std::string in = (dir.path() / "in").string();
    const CliRun flat = cli("export " + q(in) + " --to " + q(dir.file("flat.db")));
    EXPECT_EQ(flat.status, 0) << flat.err;
    EXPECT_EQ(sqliteTables(dir.file("flat.db")), std::vector<std::string>{"cars"});
    const std::string report = dir.file("deep.json");
    const CliRun deep = cli("export " + q(in) + " --recursive --to " + q(dir.file("deep.db")) +
                            " --report " + q(report));
    EXPECT_EQ(deep.status, 0) << deep.err;
    EXPECT_EQ(sqliteTables(dir.file("deep.db")),
              (std::vector<std::string>{"cars", "cars_2", "country"}));
    const Json rep = readReport(report);
    ASSERT_EQ(rep["tables"].items.size(), 3u);
    const Json& second = rep["tables"].items[1];
    EXPECT_EQ(second["name"].text, "cars_2");
    ASSERT_EQ(second["notes"].items.size(), 1u);
    EXPECT_NE(second["notes"].items[0].text.find("named cars_2: cars is " +
                                                 (dir.path() / "in" / "cars.dbf").string()),
              std::string::npos)
        << second["notes"].items[0].text;
    EXPECT_TRUE(rep["complete"].b);
    // A source that is not there is said to be so.
    const CliRun missing =
        cli("export " + q(dir.file("nothing.dbf")) + " --to " + q(dir.file("m.db")));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("nothing.dbf: skipped: no such table or folder"), std::string::npos)
        << missing.err;
}

TEST(ExportBehaviour, IfExistsInSqlite) {
    testsupport::TempDir dir;
    const std::string source = kTables + "/paradox/rparadox/country.db", db = dir.file("c.db");
    const std::string base = "export " + q(source) + " --to " + q(db);
    ASSERT_EQ(cli(base).status, 0);
    const CliRun again = cli(base);
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("skipped: a table named country is in the target already"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(sqliteCount(db, "country"), 18);
    // The key keeps the records from coming twice: the table fails and stays as it was...
    const CliRun twice = cli(base + " --if-exists append");
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(
        twice.err.find("country: failed: cannot add a record to country: UNIQUE constraint failed"),
        std::string::npos)
        << twice.err;
    EXPECT_EQ(sqliteCount(db, "country"), 18);
    EXPECT_EQ(cli(base + " --if-exists replace").status, 0);
    EXPECT_EQ(sqliteCount(db, "country"), 18);
    const std::string unkeyed = kTables + "/paradox/paradoxdriver-fields/bcd.db";
    ASSERT_EQ(cli("export " + q(unkeyed) + " --to " + q(db)).status, 0);
    const long long once = sqliteCount(db, "bcd");
    EXPECT_EQ(cli("export " + q(unkeyed) + " --to " + q(db) + " --if-exists append").status, 0);
    EXPECT_EQ(sqliteCount(db, "bcd"), 2 * once);  // ...where an unkeyed table's come again
}

// --filter, --codepage and --dos861 give the records and letters dump gives.
TEST(ExportBehaviour, FilterCodePageAndDos861) {
    testsupport::TempDir dir;
    const std::string ice = kTables + "/icelandic/";
    struct Case {
        std::string source, options;  // exported with these options
        std::string table;            // its name in the target
        std::string expected;         // dump's arguments for the same records and letters
    };
    const Case cases[] = {
        {ice + "folk850.dbf", "--filter \"[STADUR] = 'Reykjavík'\"", "folk850",
         q(ice + "folk850.dbf") + " --filter \"[STADUR] = 'Reykjavík'\""},
        {ice + "folk437-861.dbf", "--codepage 861", "folk437-861", q(ice + "folk861.dbf")},
        {ice + "folk437-861.dbf", "--dos861", "folk437-861", q(ice + "folk861.dbf")},
        // The filter is written with the repaired letters.
        {ice + "folk437-861.dbf", "--dos861 --filter \"[NAFN] = 'Þ*'\"", "folk437-861",
         q(ice + "folk861.dbf") + " --filter \"[NAFN] = 'Þ*'\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string db = dir.file("f" + std::to_string(&c - cases) + ".db");
        const CliRun r = cli("export " + q(c.source) + " " + c.options + " --to " + q(db));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> expected = dumpTexts(c.expected);
        ASSERT_FALSE(expected.empty());
        ASSERT_LT(expected.size(),
                  300u + (c.options.find("filter") == std::string::npos ? 1u : 0u));
        EXPECT_EQ(sqliteTexts(db, c.table), expected);
    }
    // The Paradox table's field names are repaired too.
    const std::string db = dir.file("px.db");
    ASSERT_EQ(cli("export " + q(ice + "FOLK861.DB") + " --dos861 --to " + q(db)).status, 0);
    sqlite3* h = nullptr;
    sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, "SELECT group_concat(name, ',') FROM pragma_table_info('FOLK861')", -1,
                       &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    const std::string names = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(h);
    EXPECT_NE(names.find("Kennitala Þ"), std::string::npos) << names;
    EXPECT_NE(names.find("Staður"), std::string::npos) << names;
}

// The CSV and JSON-lines files are what dump prints for each table.
TEST(ExportBehaviour, FolderFilesAreDumpsOutput) {
    testsupport::TempDir dir;
    const std::vector<std::string> tables = {kTables + "/icelandic/folk850.dbf",
                                             kTables + "/paradox/paradoxdriver-fields/bcd.db",
                                             kTables + "/dbase/infused-dbf-foxprodb/contacts.dbf"};
    std::string args;
    for (const auto& t : tables) args += " " + q(t);
    for (const std::string format : {"csv", "jsonl"}) {
        const std::string folder = dir.file(format);
        const CliRun r = cli("export" + args + " --to " + q(folder) + " --format " + format);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& t : tables) {
            SCOPED_TRACE(t);
            const std::string file = folder + "/" + stemOf(t) + "." + format;
            EXPECT_EQ(readFile(file), cli("dump " + q(t) + " --format " + format).out);
        }
    }
}

// The library: progress told as it goes, and a cancel leaves no file and no half table.
TEST(ExportBehaviour, CancelLeavesNothingBehind) {
    testsupport::TempDir dir;
    const std::string big = kTables + "/paradox/ucd-pdox40/GENUS.DB";  // 4196 records
    for (const std::string target : {"g.sqlite", "g.sql", "g.xlsx", "g-folder"}) {
        SCOPED_TRACE(target);
        torvek::exporter::ExportOptions o;
        o.sources = {kTables + "/paradox/rparadox/country.db", big};
        o.target = dir.file(target);
        if (target == "g-folder") o.format = "csv";
        std::atomic<bool> cancel{false};
        uint64_t lastSeen = 0;
        size_t calls = 0;
        o.cancel = &cancel;
        o.progress = [&](const torvek::exporter::Progress& p) {
            ++calls;
            if (p.table == 1) {
                EXPECT_EQ(p.tables, 2u);
                EXPECT_EQ(p.total, 4196u);
                lastSeen = p.records;
                if (p.records >= 4096) cancel = true;
            }
        };
        const torvek::exporter::Report rep = torvek::exporter::exportTables(o);
        EXPECT_TRUE(rep.cancelled);
        EXPECT_FALSE(rep.allWritten());
        EXPECT_EQ(lastSeen, 4096u);
        EXPECT_GT(calls, 2u);
        ASSERT_EQ(rep.tables.size(), 2u);
        EXPECT_EQ(rep.tables[1].error, "cancelled");
        if (target == "g.sqlite") {
            // The finished table stays (it was committed); the cancelled one is not there.
            EXPECT_EQ(sqliteTables(o.target), std::vector<std::string>{"country"});
        } else if (target == "g-folder") {
            std::vector<std::string> files;
            for (const auto& e : fs::directory_iterator(o.target))
                files.push_back(e.path().filename().string());
            EXPECT_EQ(files, std::vector<std::string>{"country.csv"});
        } else {
            EXPECT_FALSE(fs::exists(o.target));
            EXPECT_FALSE(fs::exists(o.target + ".part"));
        }
    }
}

namespace {

// A dBASE III table of its raw bytes: fields (name, type, width, decimals) and records of
// field texts, each padded to its width on the left.
std::string dbaseTable(const std::vector<std::tuple<std::string, char, int, int>>& fields,
                       const std::vector<std::vector<std::string>>& records) {
    std::string out(32, '\0');
    out[0] = 0x03;
    out[1] = 99;
    out[2] = 1;
    out[3] = 1;
    auto le = [&](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    int recordLength = 1;
    for (const auto& f : fields) recordLength += std::get<2>(f);
    le(4, static_cast<uint32_t>(records.size()), 4);
    le(8, static_cast<uint32_t>(32 + 32 * fields.size() + 1), 2);
    le(10, static_cast<uint32_t>(recordLength), 2);
    for (const auto& [name, type, width, decimals] : fields) {
        std::string d(32, '\0');
        d.replace(0, name.size(), name);
        d[11] = type;
        d[16] = static_cast<char>(width);
        d[17] = static_cast<char>(decimals);
        out += d;
    }
    out += '\x0D';
    for (const auto& r : records) {
        out += ' ';
        for (size_t i = 0; i < fields.size(); ++i) {
            const int width = std::get<2>(fields[i]);
            out += std::string(static_cast<size_t>(width) - r[i].size(), ' ') + r[i];
        }
    }
    out += '\x1A';
    return out;
}

}  // namespace

// A number wider than its field says is written whole, in a column widened for it, and
// the report says so.
TEST(ExportBehaviour, AValueWiderThanItsFieldWidensTheColumn) {
    testsupport::TempDir dir;
    const std::string table =
        dir.write("wide.dbf", dbaseTable({{"ID", 'N', 3, 0}, {"AMOUNT", 'N', 5, 1}},
                                         {{"1", "2.5"}, {"2", "1.25"}, {"3", ""}}));
    ASSERT_EQ(
        cli("dump " + q(table)).out,
        "{\"ID\":1,\"AMOUNT\":2.5}\n{\"ID\":2,\"AMOUNT\":1.25}\n{\"ID\":3,\"AMOUNT\":null}\n");
    const std::string note =
        "the value 1.25 does not fit AMOUNT's 5 digits with 1 decimals: AMOUNT "
        "written as a decimal of any size";
    // SQLite: read back exactly.
    const std::string db = dir.file("wide.db"), report = dir.file("wide.json");
    const CliRun r = cli("export " + q(table) + " --to " + q(db) + " --report " + q(report));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(note), std::string::npos) << r.err;
    const Json rep = readReport(report);
    ASSERT_EQ(rep["tables"].items[0]["notes"].items.size(), 1u);
    EXPECT_EQ(rep["tables"].items[0]["notes"].items[0].text, note);
    sqlite3* h = nullptr;
    sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        h, "SELECT group_concat(quote(AMOUNT), ';') FROM (SELECT AMOUNT FROM wide ORDER BY ID)", -1,
        &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "2.5;1.25;NULL");
    sqlite3_finalize(st);
    sqlite3_close(h);
    // The script: the column is a numeric of any size, and nothing of the first try is left.
    const std::string sql = dir.file("wide.sql");
    const CliRun s = cli("export " + q(table) + " --to " + q(sql));
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_NE(s.err.find(note), std::string::npos) << s.err;
    const std::string script = readFile(sql);
    EXPECT_NE(script.find("\"AMOUNT\" numeric\n"), std::string::npos) << script;
    EXPECT_EQ(script.find("numeric(5,1)"), std::string::npos) << script;
    EXPECT_NE(script.find("1\t2.5\n2\t1.25\n3\t\\N\n\\.\n"), std::string::npos) << script;
}

// A target that cannot be used is refused with the reason, before any table is read, and
// leaves what was there as it was.
TEST(ExportBehaviour, TargetsRefusedWithAReason) {
    testsupport::TempDir dir;
    const std::string table = q(kTables + "/paradox/rparadox/country.db");
    dir.write("there.sql", "-- mine\n");
    dir.write("there.xlsx", "mine");
    dir.write("notadb.sqlite", std::string(4096, 'x'));
    struct Case {
        std::string args, message;
    };
    const Case cases[] = {
        {"--to " + q(dir.file("out.txt")), "cannot tell what"},
        {"--to " + q(dir.file("folder") + "/"), "a folder target needs --format csv or jsonl"},
        {"--to " + q(dir.file("there.sql")),
         "there.sql is there already (--if-exists replace or append)"},
        {"--to " + q(dir.file("there.xlsx")), "there.xlsx is there already (--if-exists replace)"},
        {"--to " + q(dir.file("there.xlsx")) + " --if-exists append",
         "tables cannot be added to an Excel workbook"},
        {"--to " + q(dir.file("notadb.sqlite")), "file is not a database"},
        {"--to " + q(dir.file("x.db")) + " --if-exists sometimes",
         "--if-exists takes fail, replace or append"},
        {"--to 'postgresql:///none?host=" + dir.path().string() + "'",
         "cannot connect to the server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun r = cli("export " + table + " " + c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(readFile(dir.file("there.sql")), "-- mine\n");
    EXPECT_EQ(readFile(dir.file("there.xlsx")), "mine");
    EXPECT_FALSE(fs::exists(dir.file("folder")));
    // With --if-exists append the script goes on after what was there.
    ASSERT_EQ(
        cli("export " + table + " --to " + q(dir.file("there.sql")) + " --if-exists append").status,
        0);
    const std::string script = readFile(dir.file("there.sql"));
    EXPECT_EQ(script.rfind("-- mine\n-- Written by torvek-cli export", 0), 0u)
        << script.substr(0, 200);
    EXPECT_NE(script.find("CREATE TABLE IF NOT EXISTS \"country\""), std::string::npos);
}
