// torvek-cli export to PostgreSQL: a real server (Debian's, started here on a socket in a
// temporary folder and stopped at the end) loads every corpus table the engine reads,
// straight through libpq and through the script for psql, and every value read back
// equals what dump prints. Also: --if-exists, the identity's next value, one
// transaction per table.
#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

#include "tests/export/export_support.h"

using namespace exporttest;

namespace {

// The server programs are looked for in this one folder, and a machine without them there skips
// these tests instead of failing them. psql is run by its bare name further down, so that one
// comes from the PATH.
const std::string kPgBin = "/usr/lib/postgresql/15/bin";

// The server: initdb and pg_ctl as an ordinary user (PostgreSQL refuses to run as root:
// then as nobody, through runuser), trusting connections on its socket only.
class Server {
  public:
    // Nothing is thrown when a step fails: the reason goes into why_, running_ stays false, and
    // NEED_SERVER turns that into a skip that shows the reason.
    Server() {
        if (!std::filesystem::exists(kPgBin + "/initdb") ||
            !std::filesystem::exists(kPgBin + "/pg_ctl")) {
            why_ = "no PostgreSQL server in " + kPgBin + " (scripts/install-deps installs it)";
            return;
        }
        if (::geteuid() == 0) {
            if (!std::filesystem::exists("/usr/sbin/runuser")) {
                why_ = "running as root without runuser to start PostgreSQL as another user";
                return;
            }
            const passwd* pw = ::getpwnam("nobody");
            if (!pw) {
                why_ = "running as root with no user nobody to start PostgreSQL as";
                return;
            }
            // The folder must change hands before initdb runs, because nobody has to create the
            // data folder, the log and the socket inside it.
            if (::chown(dir_.path().c_str(), pw->pw_uid, pw->pw_gid) != 0) {
                why_ = "cannot hand the server's folder to nobody";
                return;
            }
            // Put in front of each server command. It ends in a space, and stays empty for an
            // ordinary user, so the same command lines serve both cases.
            as_ = "/usr/sbin/runuser -u nobody -- ";
        }
        const std::string data = dir_.file("data"), log = dir_.file("server.log");
        int status = -1;
        // The -U name becomes the superuser that uri() and the psql call log in as, and trust lets
        // them in without a password. Standard error is joined to the output so that why_ can
        // quote the cause of a failure.
        const std::string initOut =
            testsupport::runCommand(as_ + q(kPgBin + "/initdb") + " -D " + q(data) +
                                        " -U torvek --auth=trust -E UTF8 --locale=C 2>&1",
                                    &status);
        if (status != 0) {
            why_ = "initdb failed: " + initOut;
            return;
        }
        // -w holds pg_ctl until the server takes connections, so a test can connect at once. -k
        // puts the socket in the temporary folder, the empty listen_addresses turns TCP off, and
        // -F leaves out fsync, which data thrown away after the run does not need.
        const std::string startOut = testsupport::runCommand(
            as_ + q(kPgBin + "/pg_ctl") + " -D " + q(data) + " -l " + q(log) + " -w -o " +
                q("-k " + dir_.path().string() + " -c listen_addresses='' -F") + " start 2>&1",
            &status);
        if (status != 0) {
            why_ = "the server did not start: " + startOut;
            return;
        }
        running_ = true;
    }
    // The body of a destructor runs before its members go, so the server is down before dir_ is
    // destroyed. -m fast cuts off clients still connected instead of waiting for them, and -w
    // waits for the shutdown to end.
    ~Server() {
        if (running_)
            testsupport::runCommand(as_ + q(kPgBin + "/pg_ctl") + " -D " + q(dir_.file("data")) +
                                    " -m fast -w stop >/dev/null 2>&1");
    }
    bool running() const { return running_; }
    const std::string& whyNot() const { return why_; }
    std::string socketDir() const { return dir_.path().string(); }
    // The address torvek-cli and libpq take.
    std::string uri() const {
        // libpq takes a host that begins with a slash as the folder of a Unix socket. The postgres
        // database is one that initdb makes.
        return "postgresql:///postgres?host=" + socketDir() + "&user=torvek";
    }

  private:
    testsupport::TempDir dir_;
    std::string as_, why_;
    bool running_ = false;
};

// The server starts at the first call and is shared by all tests until the process ends; a start
// that failed is not tried again. The tests share one database too, and keep apart by each using a
// schema of its own.
Server& server() {
    static Server s;
    return s;
}

// Owns one libpq connection and turns failures into exceptions. Copying is deleted because two
// owners would both call PQfinish on the same connection.
class Connection {
  public:
    explicit Connection(const std::string& uri) : c_(PQconnectdb(uri.c_str())) {
        if (PQstatus(c_) != CONNECTION_OK)
            throw std::runtime_error(std::string("cannot connect: ") + PQerrorMessage(c_));
    }
    ~Connection() { PQfinish(c_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Gives each value as a tagged text, n: for numbers and s: for texts, so that it can be
    // compared with the rows read from dump.
    Rows rows(const std::string& sql) {
        PGresult* r = PQexec(c_, sql.c_str());
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            // The message belongs to the result, so it is copied before PQclear frees it.
            const std::string err = PQresultErrorMessage(r);
            PQclear(r);
            throw std::runtime_error(sql + ": " + err);
        }
        Rows out;
        const int n = PQnfields(r);
        for (int i = 0; i < n; ++i) out.names.push_back(PQfname(r, i));
        for (int row = 0; row < PQntuples(r); ++row) {
            std::vector<std::string> values;
            // libpq gives an empty string for a NULL, so NULL has to be asked for separately. An
            // empty text comes out as s: and the text null as s:null, so neither is mistaken for a
            // NULL.
            for (int i = 0; i < n; ++i)
                values.push_back(PQgetisnull(r, row, i)
                                     ? "null"
                                     : canonicalCell(PQftype(r, i), PQgetvalue(r, row, i)));
            out.rows.push_back(std::move(values));
        }
        PQclear(r);
        return out;
    }
    // The value keeps its tag: a count of 18 comes back as n:18, and callers cut two characters
    // off before reading it as a number. No row at all gives none.
    std::string scalar(const std::string& sql) {
        const Rows r = rows(sql);
        return r.rows.empty() ? "none" : r.rows[0][0];
    }
    void exec(const std::string& sql) {
        PGresult* r = PQexec(c_, sql.c_str());
        const bool ok =
            PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        const std::string err = PQresultErrorMessage(r);
        PQclear(r);
        if (!ok) throw std::runtime_error(sql + ": " + err);
    }

  private:
    // Times as dump writes them: milliseconds as three digits when there are any.
    static std::string dumpTime(std::string t) {
        // PostgreSQL drops trailing zeros, so the fraction is filled up or cut to three digits:
        // 08:30:05.5 becomes 08:30:05.500, and 08:30:05.1234 becomes 08:30:05.123, cut and not
        // rounded. A fraction of 000 is left out.
        const size_t dot = t.find('.');
        if (dot == std::string::npos) return t;
        std::string frac = t.substr(dot + 1);
        frac.resize(3, '0');
        return t.substr(0, dot) + (frac == "000" ? "" : "." + frac);
    }
    static std::string canonicalCell(Oid type, const std::string& v) {
        // The cases are the fixed type numbers of PostgreSQL's built-in types, which PQftype
        // reports. All the number types share one tag, so the column type chosen for a field does
        // not matter to the comparison.
        switch (type) {
            case 16: return v == "t" ? "true" : "false";  // boolean
            case 20:
            case 21:
            case 23:
            case 700:
            case 701:
            case 1700:  // numbers
                return "n:" + normalDecimal(v);
            case 1083: return "s:" + dumpTime(v);  // time
            // The server puts a space between date and time where dump has a T: 1994-05-01
            // 08:30:00 becomes s:1994-05-01T08:30:00.
            case 1114: {                           // timestamp
                const size_t space = v.find(' ');
                return "s:" + v.substr(0, space) + "T" + dumpTime(v.substr(space + 1));
            }
            case 17: {  // bytea, as \x and hex
                std::string bytes;
                // Starts at 2 to pass over the \x, then takes two hex digits for each byte: \x4142
                // gives the bytes AB, compared as s:QUI=.
                for (size_t i = 2; i + 1 < v.size(); i += 2)
                    bytes += static_cast<char>(std::stoi(v.substr(i, 2), nullptr, 16));
                return "s:" + base64(bytes);
            }
            default: return "s:" + v;  // text, date
        }
    }
    PGconn* c_;
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would go on.
#define NEED_SERVER()                                               \
    do {                                                            \
        if (!server().running()) GTEST_SKIP() << server().whyNot(); \
    } while (0)

// Compares every table of an export (by its report) with dump, in `schema`.
void compareCorpus(Connection& db, const std::string& schema, const std::string& reportPath,
                   const std::string& err) {
    // The expected rows are taken by value because they are changed below. The table's name comes
    // from the report, since the export may have numbered it to make it unique.
    forEachExported(reportPath, err, [&](const CorpusTable&, const Json& entry, Rows expected) {
        // PostgreSQL's text holds no NUL character: they are left out, and the report says so.
        bool nul = false;
        for (auto& row : expected.rows)
            for (auto& v : row)
                if (v.rfind("s:", 0) == 0 && v.find('\0') != std::string::npos) {
                    // Only the NULs go and the rest closes up, so a text of A, NUL, B is expected
                    // as AB.
                    v.erase(std::remove(v.begin(), v.end(), '\0'), v.end());
                    nul = true;
                }
        if (nul) {
            std::string notes;
            for (const auto& n : entry["notes"].items) notes += n.text + "\n";
            EXPECT_NE(notes.find("NUL characters"), std::string::npos) << notes;
        }
        const Rows actual =
            db.rows("SELECT * FROM " + quoted(schema) + "." + quoted(entry["name"].text));
        EXPECT_TRUE(sameRows(expected, actual));
    });
}

}  // namespace

TEST(ExportPostgres, EveryCorpusTableLoadsThroughLibpqAsDumpShowsIt) {
    NEED_SERVER();
    testsupport::TempDir dir;
    std::string args;
    for (const auto& t : corpusTables()) args += " " + q(t.path);
    const std::string report = dir.file("report.json");
    const CliRun r =
        cli("export" + args + " --to " + q(server().uri()) + " --schema direct --report " +
            q(report) + " --password-file " + q(passwordFile()));
    Connection db(server().uri());
    compareCorpus(db, "direct", report, r.err);
}

TEST(ExportPostgres, EveryCorpusTableLoadsThroughTheScriptAsDumpShowsIt) {
    NEED_SERVER();
    testsupport::TempDir dir;
    std::string args;
    for (const auto& t : corpusTables()) args += " " + q(t.path);
    const std::string report = dir.file("report.json"), script = dir.file("corpus.sql");
    const CliRun r = cli("export" + args + " --to " + q(script) + " --schema script --report " +
                         q(report) + " --password-file " + q(passwordFile()));
    int status = -1;
    // Without ON_ERROR_STOP psql would go on after a failed statement and still exit with 0. -X
    // keeps the user's own psqlrc out. The order of the redirections matters: standard error goes
    // to the captured output first, and only then is standard output dropped.
    const std::string psql =
        testsupport::runCommand("psql -X -q -v ON_ERROR_STOP=1 -h " + q(server().socketDir()) +
                                    " -U torvek -d postgres -f " + q(script) + " 2>&1 >/dev/null",
                                &status);
    ASSERT_EQ(status, 0) << psql;
    // Warnings and notices also go to standard error, so the script has to load without any.
    EXPECT_EQ(psql, "");
    Connection db(server().uri());
    compareCorpus(db, "script", report, r.err);
}

// An autoincrement field becomes an identity column that goes on past the largest value;
// a keyed table's key is the primary key.
TEST(ExportPostgres, IdentityAndKey) {
    NEED_SERVER();
    const std::string source = kTables + "/paradox/paradoxdriver-fields/long.db";
    const CliRun r =
        cli("export " + q(source) + " --to " + q(server().uri()) + " --schema identity");
    ASSERT_EQ(r.status, 0) << r.err;
    Connection db(server().uri());
    const std::string table = "identity." + quoted(stemOf(source));
    // Read before the insert below, which raises the maximum. The table's first column is taken as
    // the autoincrement field, here and in the attnum = 1 query.
    const std::string largest = db.scalar(
        "SELECT max(\"" + db.rows("SELECT * FROM " + table).names[0] + "\") FROM " + table);
    const Rows cols =
        db.rows("SELECT a.attname, a.attidentity FROM pg_attribute a WHERE a.attrelid = '" + table +
                "'::regclass AND a.attnum = 1");
    ASSERT_EQ(cols.rows.size(), 1u);
    EXPECT_EQ(cols.rows[0][1], "s:d");  // GENERATED BY DEFAULT AS IDENTITY
    // A record added without the field gets the next number.
    const std::string id = cols.rows[0][0].substr(2);
    // Every column takes its default, so the number comes from the identity's sequence. With a
    // largest value of 9 the new maximum must be 10; a sequence still at its start would give a
    // number below that or run into the primary key.
    db.exec("INSERT INTO " + table + " DEFAULT VALUES");
    EXPECT_EQ(db.scalar("SELECT max(" + quoted(id) + ") FROM " + table),
              "n:" + std::to_string(std::stoll(largest.substr(2)) + 1));
    EXPECT_EQ(db.scalar("SELECT count(*) FROM pg_index WHERE indisprimary AND indrelid = '" +
                        table + "'::regclass"),
              "n:1");
}

// --if-exists: fail leaves the table as it was and says so; replace makes it anew; append
// adds the records.
TEST(ExportPostgres, IfExists) {
    NEED_SERVER();
    const std::string source = kTables + "/paradox/paradoxdriver-fields/bcd.db";
    const std::string base =
        "export " + q(source) + " --to " + q(server().uri()) + " --schema again";
    ASSERT_EQ(cli(base).status, 0);
    // Each statement commits by itself, so this connection sees what the later exports commit and
    // holds no lock that a replace would have to wait for.
    Connection db(server().uri());
    const std::string table = "again." + quoted(stemOf(source));
    const std::string once = db.scalar("SELECT count(*) FROM " + table);
    // With no records, twice the count would equal the count and the append check would prove
    // nothing.
    ASSERT_NE(once, "n:0");
    const CliRun fail = cli(base);
    EXPECT_EQ(fail.status, 1);
    EXPECT_NE(fail.err.find("skipped: a table named bcd is in the target already"),
              std::string::npos)
        << fail.err;
    EXPECT_EQ(db.scalar("SELECT count(*) FROM " + table), once);
    EXPECT_EQ(cli(base + " --if-exists append").status, 0);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM " + table),
              "n:" + std::to_string(2 * std::stoi(once.substr(2))));
    // The table holds every record twice by now, so a return to the first count shows that the old
    // records went.
    EXPECT_EQ(cli(base + " --if-exists replace").status, 0);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM " + table), once);
}
