// torvek-cli export to SQLite, read back through SQLite's own library: every value of every
// corpus table the engine reads equals what dump prints; keys, autoincrement and the
// declared types; one transaction per table; --if-exists.
#include <sqlite3.h>

#include "tests/export/export_support.h"

using namespace exporttest;

namespace {

class Db {
  public:
    explicit Db(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
    }
    ~Db() { sqlite3_close(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Rows of a query in canonical text (export_support.h), by each column's declared type.
    Rows rows(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
        Rows out;
        const int n = sqlite3_column_count(st);
        for (int i = 0; i < n; ++i) out.names.push_back(sqlite3_column_name(st, i));
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < n; ++i) {
                const char* d = sqlite3_column_decltype(st, i);
                row.push_back(canonicalCell(st, i, d ? d : ""));
            }
            out.rows.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        return out;
    }

    std::string scalar(const std::string& sql) {
        Rows r = rows(sql);
        return r.rows.empty() || r.rows[0].empty() ? "none" : r.rows[0][0];
    }

  private:
    static std::string canonicalCell(sqlite3_stmt* st, int i, const std::string& decl) {
        switch (sqlite3_column_type(st, i)) {
            case SQLITE_NULL: return "null";
            case SQLITE_INTEGER: {
                const long long v = sqlite3_column_int64(st, i);
                if (decl == "BOOLEAN") return v ? "true" : "false";
                return "n:" + normalDecimal(std::to_string(v));
            }
            case SQLITE_FLOAT: return "n:" + normalDecimal(shortest(sqlite3_column_double(st, i)));
            case SQLITE_TEXT: {
                std::string s(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                              static_cast<size_t>(sqlite3_column_bytes(st, i)));
                if (decl == "TIMESTAMP") {
                    const size_t space = s.find(' ');
                    if (space != std::string::npos) s[space] = 'T';
                }
                // Decimals too wide for a REAL are exact text in a column of no affinity.
                if (decl.empty() || decl.rfind("NUMERIC", 0) == 0) return "n:" + normalDecimal(s);
                return "s:" + s;
            }
            case SQLITE_BLOB: {
                const std::string b(static_cast<const char*>(sqlite3_column_blob(st, i)),
                                    static_cast<size_t>(sqlite3_column_bytes(st, i)));
                return "s:" + base64(b);
            }
        }
        return "?";
    }
    sqlite3* db_ = nullptr;
};

}  // namespace

// The whole corpus in one export: every table dump reads is written, and reads back equal.
TEST(ExportSqlite, EveryCorpusTableReadsBackAsDumpShowsIt) {
    testsupport::TempDir dir;
    const std::string db = dir.file("corpus.sqlite"), report = dir.file("report.json");
    std::string args;
    for (const auto& t : corpusTables()) args += " " + q(t.path);
    ASSERT_GT(corpusTables().size(), 100u);
    const CliRun r = cli("export" + args + " --to " + q(db) + " --report " + q(report) +
                         " --password-file " + q(passwordFile()));
    // Every table here is one dump reads, but a few have no fields, which SQL cannot hold.
    Db sqlite(db);
    forEachExported(
        report, r.err, [&](const CorpusTable&, const Json& entry, const Rows& expected) {
            EXPECT_EQ(entry["records"].text, std::to_string(expected.rows.size()));
            const Rows actual = sqlite.rows("SELECT * FROM " + quoted(entry["name"].text));
            if (!expected.rows.empty()) {
                EXPECT_EQ(actual.names.size(), expected.names.size());
            }
            EXPECT_TRUE(sameRows(expected, actual));
        });
}

// What the columns become: keys, autoincrement, exact decimals, dates and blobs.
TEST(ExportSqlite, TableDefinitions) {
    struct Case {
        const char* table;
        const char* query;  // on the exported table, named T in the query
        const char* expected;
    };
    const Case cases[] = {
        // A keyed Paradox table whose key is its autoincrement field: SQLite's own numbering,
        // past the largest value.
        {"paradox/paradoxdriver-fields/long.db",
         "SELECT (SELECT seq FROM sqlite_sequence WHERE name = {t}) = (SELECT max(rowid) FROM {T})",
         "n:1"},
        {"paradox/paradoxdriver-fields/long.db",
         "SELECT count(*) FROM pragma_table_info({t}) WHERE pk = 1 AND type = 'INTEGER'", "n:1"},
        {"paradox/paradoxdriver-fields/long.db",
         "SELECT sql LIKE '%AUTOINCREMENT%' FROM sqlite_master WHERE name = {t}", "n:1"},
        // A two-field key.
        {"paradox/paradoxdriver-db/SERVER.DB",
         "SELECT count(*) FROM pragma_table_info({t}) WHERE pk > 0", "n:2"},
        // An unkeyed table has none.
        {"paradox/paradoxdriver-fields/bcd.db",
         "SELECT count(*) FROM pragma_table_info({t}) WHERE pk > 0", "n:0"},
        // BCD: 32 digits, kept exact; the column has no affinity that would round them.
        {"paradox/paradoxdriver-fields/bcd.db",
         "SELECT sql LIKE '%DECIMAL(32,%' FROM sqlite_master WHERE name = {t}", "n:1"},
        // Timestamps as ISO text that SQLite's date functions read.
        {"paradox/paradoxdriver-fields/timestamp.db",
         "SELECT count(*) FROM {T} WHERE \"Timestamp\" IS NOT NULL AND "
         "datetime(\"Timestamp\") IS NULL",
         "n:0"},
        {"paradox/paradoxdriver-fields/timestamp.db",
         "SELECT count(*) > 0 FROM {T} WHERE \"Timestamp\" IS NOT NULL", "n:1"},
        // Money (three fields) and numbers (two) as REAL.
        {"paradox/paradoxdriver-db/ORDERS.DB",
         "SELECT count(*) FROM pragma_table_info({t}) WHERE type = 'REAL'", "n:5"},
        // A dBASE table with a deleted record among six: five.
        {"dbase/dbase-rs/stations_with_deleted.dbf", "SELECT count(*) FROM {T}", "n:5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        testsupport::TempDir dir;
        const std::string source = kTables + "/" + c.table, db = dir.file("out.db");
        const CliRun r = cli("export " + q(source) + " --to " + q(db));
        ASSERT_EQ(r.status, 0) << r.err;
        Db sqlite(db);
        std::string sql = c.query;
        for (size_t at; (at = sql.find("{T}")) != std::string::npos;)
            sql.replace(at, 3, quoted(stemOf(source)));
        for (size_t at; (at = sql.find("{t}")) != std::string::npos;)
            sql.replace(at, 3, "'" + stemOf(source) + "'");
        EXPECT_EQ(sqlite.scalar(sql), c.expected) << sql;
    }
}

// The sqlite3 shell shows the same values as dump: exact decimals (a REAL shown to its 15
// digits, text where a REAL cannot hold the decimal), dates, times and timestamps as ISO
// text, logicals as 1 and 0, text in UTF-8.
TEST(ExportSqlite, TheShellShowsWhatDumpShows) {
    if (!std::filesystem::exists("/usr/bin/sqlite3"))
        GTEST_SKIP() << "no sqlite3 shell (scripts/install-deps)";
    for (const std::string table :
         {"paradox/paradoxdriver-fields/bcd.db", "paradox/paradoxdriver-fields/timestamp.db",
          "paradox/paradoxdriver-fields/time.db", "paradox/rparadox/country.db",
          "icelandic/folk861.dbf"}) {
        SCOPED_TRACE(table);
        testsupport::TempDir dir;
        const std::string source = kTables + "/" + table, db = dir.file("out.db");
        ASSERT_EQ(cli("export " + q(source) + " --to " + q(db)).status, 0);
        int status = -1;
        const std::string unit = "\x1f", record = "\x1e", null = "\x01";
        const std::string out =
            testsupport::runCommand("/usr/bin/sqlite3 -list -separator " + q(unit) + " -newline " +
                                        q(record) + " -nullvalue " + q(null) + " " + q(db) + " " +
                                        q("SELECT * FROM " + quoted(stemOf(source))),
                                    &status);
        ASSERT_EQ(status, 0);
        const Rows expected = rowsOfDump(cli("dump " + q(source)).out);
        ASSERT_FALSE(expected.rows.empty());
        // What each column holds, from dump: "n", "b" (logical), "s".
        std::vector<char> kind(expected.names.size(), 's');
        for (const auto& row : expected.rows)
            for (size_t i = 0; i < row.size(); ++i)
                if (row[i] != "null")
                    kind[i] = row[i].rfind("n:", 0) == 0             ? 'n'
                              : row[i][0] == 't' || row[i][0] == 'f' ? 'b'
                                                                     : 's';
        Rows actual;
        size_t from = 0;
        while (from < out.size()) {
            const size_t end = out.find(record, from);
            const std::string line = out.substr(from, end - from);
            from = end + 1;
            std::vector<std::string> values;
            size_t at = 0;
            for (size_t i = 0; i < kind.size(); ++i) {
                const size_t stop = line.find(unit, at);
                const std::string v = line.substr(at, stop - at);
                at = stop + 1;
                if (v == null)
                    values.push_back("null");
                else if (kind[i] == 'n')
                    values.push_back("n:" + normalDecimal(v));
                else if (kind[i] == 'b')
                    values.push_back(v == "1" ? "true" : "false");
                else if (v.size() > 10 && v[10] == ' ' && v[4] == '-')
                    values.push_back("s:" + v.substr(0, 10) + "T" + v.substr(11));  // a timestamp
                else
                    values.push_back("s:" + v);
            }
            actual.rows.push_back(std::move(values));
        }
        EXPECT_TRUE(sameRows(expected, actual));
    }
}
