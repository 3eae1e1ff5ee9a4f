// torvek-cli as scripts use it: output formats, filters, errors and exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/formats/OpenTable.h"
#include "engine/io/FaultFileSystem.h"
#include "engine/io/File.h"
#include "engine/table/TableFile.h"
#include "tests/engine/support/dbase_test_util.h"
#include "tests/engine/support/paradox_support.h"
#include "tests/support/Process.h"

namespace {

const std::string kCli = TORVEK_CLI_PATH;
const std::string kPeople = std::string(TORVEK_FIXTURES_DIR) + "/cursor/people.dbf";
const std::string kTables = TORVEK_TABLES_DIR;

struct Result {
    std::string out;
    int status;
};

size_t lines(const std::string& s) {
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

// Runs the CLI with a shell command line; stderr goes to stdout when asked.
Result run(const std::string& args, bool withStderr = false) {
    Result r;
    r.out = testsupport::runCommand(
        testsupport::shellQuote(kCli) + " " + args +
            (withStderr ? std::string(" 2>&1") : std::string(" 2>") + testsupport::kNullDevice),
        &r.status);
    return r;
}

// What the CLI writes on standard error alone.
std::string stderrOf(const std::string& args) {
    return testsupport::runCommand(testsupport::shellQuote(kCli) + " " + args + " 2>&1 >" +
                                   testsupport::kNullDevice);
}

std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

}  // namespace

TEST(Cli, DumpFormats) {
    Result j = run("dump " + kPeople);
    ASSERT_EQ(j.status, 0);
    EXPECT_EQ(
        firstLine(j.out),
        R"({"NAFN":"Jón Jónsson","BAER":"Reykjavík","ALDUR":34,"LAUN":450000.50,"FAEDD":"1990-05-17","VIRKUR":true})");
    // The blank salary is null, and the deleted record is not there.
    EXPECT_NE(j.out.find(R"("NAFN":"jón karlsson","BAER":"Selfoss","ALDUR":41,"LAUN":null)"),
              std::string::npos);
    EXPECT_EQ(j.out.find("Ásgeir"), std::string::npos);

    Result c = run("dump " + kPeople + " --format csv");
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(firstLine(c.out), "NAFN,BAER,ALDUR,LAUN,FAEDD,VIRKUR");
    EXPECT_NE(c.out.find("Jón*stjarna,Reykjavík,22,300000.00,2002-08-08,true"), std::string::npos);
}

TEST(Cli, FilterAndCount) {
    struct Case {
        const char* args;
        const char* count;
    } cases[] = {
        {"", "9"},
        {"--filter \"[NAFN] = 'Jón*'\"", "3"},
        {"--filter \"[NAFN] = 'Jón*'\" --case-insensitive", "4"},
        {"--filter \"[NAFN] = 'Jón*'\" --no-partial", "0"},
        {"--filter \"[LAUN] > '500000,5' or [FAEDD] < '1980-01-01' or [ALDUR] = 19\"", "3"},
    };
    for (const auto& c : cases) {
        Result r = run("count " + kPeople + " " + c.args);
        EXPECT_EQ(r.status, 0) << c.args;
        EXPECT_EQ(r.out, std::string(c.count) + "\n") << c.args;
    }
}

TEST(Cli, ErrorsGoToStderrWithStatusOne) {
    struct Case {
        std::string args, message;
    } cases[] = {
        {"count /nonexistent.dbf", "/nonexistent.dbf"},
        {"count " + kPeople + " --filter \"[NOPE] = 'x'\"", "Field 'NOPE' not found"},
        {"count " + kPeople + " --filter \"[NAFN] =\"", "Filter expression incorrectly formed"},
        // 2,000: the command runs through a shell, whose line is short on Windows.
        {"count " + kPeople + " --filter \"" + std::string(2000, '(') + "\"",
         "nested more than 64 levels deep"},
        {"frobnicate " + kPeople, "unknown command"},
        {"dump " + kPeople + " --format xml", "unknown format"},
        {"count " + kTables + "/paradox/paradoxdriver-encrypt/encrypted.db", "none was given"},
    };
    for (const auto& c : cases) {
        Result quiet = run(c.args);
        EXPECT_EQ(quiet.status, 1) << c.args;
        EXPECT_EQ(quiet.out, "") << c.args;  // nothing on stdout
        Result loud = run(c.args, true);
        EXPECT_NE(loud.out.find(c.message), std::string::npos) << loud.out;
    }
}

TEST(Cli, PasswordFromAFile) {
    std::string pw = ::testing::TempDir() + "/torvek-cli-password";
    std::ofstream(pw) << "123\n";
    Result r = run("count " + kTables +
                   "/paradox/paradoxdriver-encrypt/encrypted.db --password-file " + pw);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "4\n");
    std::ofstream(pw) << "124\n";
    r = run(
        "count " + kTables + "/paradox/paradoxdriver-encrypt/encrypted.db --password-file " + pw,
        true);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("the password is not correct"), std::string::npos) << r.out;
}

TEST(Cli, ApplyStopsAtTheFirstError) {
    std::string script = ::testing::TempDir() + "/torvek-cli-script";
    std::ofstream(script)
        << "# read-only walk\nlast\nprint\nlocate NAFN \"Örn Pálsson\"\nprint\nfrobnicate\nprint\n";
    Result r = run("apply " + kPeople + " " + script, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(R"({"NAFN":"Jón*stjarna")"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"({"NAFN":"Örn Pálsson")"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("line 6: unknown operation 'frobnicate'"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("print\n"), std::string::npos);
}

// A script's edit needs a record: on an empty table it is refused and nothing is added,
// where the cursor itself would start a new record.
TEST(Cli, EditOfAnEmptyTableIsRefused) {
    pxtest::TempDir dir;
    const std::string path = dir.copyTable(kTables + "/paradox/rparadox/empty.db");
    const std::string script = dir.write("edit.txt", "first\nedit\npost\n");
    Result r = run("apply " + path + " " + script, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("line 2: there is no record to edit"), std::string::npos) << r.out;
    EXPECT_EQ(run("count " + path).out, "0\n");
}

// Every reason a table cannot be changed is a note: info lists it, dump and count warn of
// it, each once.
TEST(Cli, EveryReadOnlyReasonIsANote) {
    pxtest::TempDir dir;
    const std::string path =
        dir.write("variant.dbf", dbasetest::buildDbf(0x03, 0, {{"V", 'V', 6}}, {" abcdef"}));
    const std::string warning =
        "torvek-cli: warning: The table opens read-only: field V has type V";
    for (const char* command : {"dump", "count"}) {
        SCOPED_TRACE(command);
        const std::string err = stderrOf(std::string(command) + " " + path);
        const size_t at = err.find(warning);
        EXPECT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.find(warning, at + 1), std::string::npos) << err;
    }
    const std::string info = run("info " + path).out;
    EXPECT_NE(info.find("read-only: yes (field V has type V"), std::string::npos) << info;
    EXPECT_NE(info.find("note: The table opens read-only: field V has type V"), std::string::npos)
        << info;
    // A table nothing is against warns of nothing.
    EXPECT_EQ(stderrOf("count " + kPeople), "");
}

// A script that changes a table beside an index file no change keeps up to date is told
// so on standard error, before anything is changed; the .NDX of the table's own name is
// kept, and not named.
TEST(Cli, ApplyWarnsOfAnIndexItLeavesStale) {
    pxtest::TempDir dir;
    const std::string path = dir.copyTable(kTables + "/dbase/dbd-xbase/ndx-char.dbf");
    dir.write("ndx-char.idx", std::string(1024, '\0'));
    const std::string script = dir.write("append.txt", "append\npost\n");
    Result r = run("apply " + path + " " + script, true);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("torvek-cli: warning: The index ndx-char.idx beside the table is not "
                         "kept up to date"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("ndx-char.ndx"), std::string::npos) << r.out;
}

// A table whose production index is missing takes a script's change only when asked in
// so many words, and then says what it did.
TEST(Cli, ApplyDetachesAMissingIndexOnlyWhenAsked) {
    pxtest::TempDir dir;
    const std::string path = dir.copyTable(kTables + "/dbase/infused-dbf/dbase_31.dbf");
    const std::string script = dir.write("append.txt", "append\npost\n");
    Result refused = run("apply " + path + " " + script, true);
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("the production index dbase_31.CDX is missing"), std::string::npos)
        << refused.out;
    EXPECT_EQ(run("count " + path).out, "77\n");
    Result done = run("apply " + path + " " + script + " --detach-missing-index", true);
    EXPECT_EQ(done.status, 0) << done.out;
    EXPECT_NE(done.out.find("torvek-cli: warning: the production index dbase_31.CDX was missing; "
                            "the table no longer names it"),
              std::string::npos)
        << done.out;
    EXPECT_EQ(run("count " + path).out, "78\n");
}

// dump --index prints the records in an index's order, named as info lists it or by its
// file; an index the table does not have is an error.
TEST(Cli, DumpInTheOrderOfAnIndex) {
    const std::string table = kTables + "/paradox/delphi-database-samples/SearchIndex.db";
    Result info = run("info " + table);
    EXPECT_NE(info.out.find("index orders:\n  iD\n  iC\n  iN\n  iCD\n"), std::string::npos)
        << info.out;
    auto counts = [](const std::string& csv) {
        std::string out;
        std::istringstream in(csv);
        std::string line;
        std::getline(in, line);  // field names
        while (std::getline(in, line)) out += line.substr(0, line.find(',')) + " ";
        return out;
    };
    EXPECT_EQ(counts(run("dump " + table + " --format csv --index iC").out), "6 3 1 5 2 4 ");
    EXPECT_EQ(counts(run("dump " + table + " --format csv --index searchindex.xg1").out),
              "6 3 1 5 2 4 ");
    Result bad = run("dump " + table + " --index nope", true);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("no index called 'nope'"), std::string::npos) << bad.out;
}

TEST(Cli, ATableThisProgramHoldsIsLeftAlone) {
    // The test holds the writer's lock, as Torvek does while it has the table open for
    // changing; the CLI, another process, must neither change the table nor wait.
    pxtest::TempDir dir;
    const std::string path = dir.copyTable(kPeople);
    const std::string script = dir.write("rename.txt", "first\nedit\nset NAFN Lokaður\npost\n");
    const std::string before = pxtest::readFile(path);
    {
        auto held = torvek::io::systemFileSystem().Open(path, true);
        ASSERT_TRUE(held->TryLock(true));
        Result r = run("apply " + path + " " + script, true);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("torvek-cli: "), std::string::npos) << r.out;
        EXPECT_EQ(pxtest::readFile(path), before) << "the table changed under another's lock";
    }
    Result r = run("apply " + path + " " + script, true);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(run("dump " + path).out.find(R"({"NAFN":"Lokaður")"), 0u);
}

// A change cut off half written, then the table made read-only or held by another process:
// dump shows the records as they were before the change and says why on standard error,
// and leaves the files and the journal as they are; once the table can be taken, the
// next dump plays the journal back.
TEST(Cli, ATornTableWhoseJournalCannotBePlayedBackIsShownAsBefore) {
    pxtest::TempDir dir;
    const std::string path = dir.copyTable(kPeople);
    const std::string before = run("dump " + path).out;
    ASSERT_EQ(before.find(R"({"NAFN":"Jón Jónsson")"), 0u) << before;
    const std::string original = pxtest::readFile(path);
    for (int k = 1; pxtest::readFile(path) == original; ++k) {
        ASSERT_LT(k, 60) << "no cut left the table torn";
        torvek::io::FaultFileSystem fault(torvek::io::systemFileSystem());
        try {
            torvek::OpenOptions o;
            o.fs = &fault;
            auto t = torvek::openTableFile(path, o);
            torvek::RecordEdit e;
            e.rec.resize(t->recordSize());
            t->readRecord(0, e.rec.data());
            t->setValue(e, 0, torvek::Value::ofText(u"Breytt"));
            fault.CutPowerAt(k);
            t->update(0, e);
            FAIL() << "the change was finished at cut " << k;
        } catch (const torvek::io::PowerCut&) {
        }
    }
    const std::string torn = pxtest::readFile(path);
    const std::string journal = pxtest::readFile(path + "-journal");
    namespace stdfs = std::filesystem;
    const auto writeBits =
        stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write;
    struct Case {
        const char* how;
        std::string why;
    } cases[] = {{"read-only", "the file is not writable"},
                 {"held", "the table is in use by another program"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        std::unique_ptr<torvek::io::RandomRWFile> held;
        if (c.why == "the file is not writable") {
            stdfs::permissions(path, writeBits, stdfs::perm_options::remove);
        } else {
            held = torvek::io::systemFileSystem().Open(path, true);
            ASSERT_TRUE(held->TryLock(true));
        }
        const Result r = run("dump " + path);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, before);
        EXPECT_EQ(stderrOf("dump " + path),
                  "torvek-cli: warning: A change that was cut off could not be undone on disk (" +
                      c.why + "); the table is shown as it was before that change\n");
        held.reset();
        stdfs::permissions(path, writeBits, stdfs::perm_options::add);
        EXPECT_EQ(pxtest::readFile(path), torn);
        EXPECT_EQ(pxtest::readFile(path + "-journal"), journal);
    }
    EXPECT_EQ(stderrOf("dump " + path),
              "torvek-cli: warning: A change that was cut off was undone when the table was "
              "opened\n");
    EXPECT_EQ(pxtest::readFile(path), original);
    EXPECT_FALSE(stdfs::exists(path + "-journal"));
    EXPECT_EQ(run("dump " + path).out, before);
}

TEST(Cli, CountAndInfoWalkTheChainAndNotesAreWarnings) {
    // ZIPCODES.DB's chain holds 43185 records; its header here says 43000.
    pxtest::TempDir dir;
    const std::string db = dir.copyTable(kTables + "/paradox/paradoxdriver-areas/ZIPCODES.DB");
    pxtest::patchByte(db, 6, 43000 & 0xFF);
    pxtest::patchByte(db, 7, (43000 >> 8) & 0xFF);
    const std::string warning =
        "torvek-cli: warning: the header gives 43000 records but the blocks hold 43185; all "
        "43185 are shown\n";
    struct Case {
        std::string args;
        std::string outHas;  // on standard output
        size_t outLines;
        bool warns;  // the note on standard error
    } cases[] = {
        {"count " + db, "43185\n", 1, true},
        {"count " + db + " --filter \"[ZIP] >= '0'\"", "43185\n", 1, true},
        {"dump " + db + " --format csv", "\n", 43186, true},
        {"info " + db, "records: 43185\n", 0, false},
        {"info " + db, "read-only: yes (the record count in the header is wrong", 0, false},
        {"info " + db, "note: the header gives 43000 records but the blocks hold 43185", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Result quiet = run(c.args);
        EXPECT_EQ(quiet.status, 0);
        EXPECT_NE(quiet.out.find(c.outHas), std::string::npos) << quiet.out.substr(0, 500);
        if (c.outLines) {
            EXPECT_EQ(lines(quiet.out), c.outLines);
        }
        EXPECT_EQ(stderrOf(c.args), c.warns ? warning : "");
    }
    // A table without notes dumps without a word on standard error.
    EXPECT_EQ(stderrOf("dump " + kPeople), "");
}

TEST(Cli, DamageFoundInTheMiddleOfADumpIsNamedLikeEveryError) {
    // The second record's memo pointer is no number: the first record is printed, then the
    // error, with the program's name, and the exit status is 1.
    dbasetest::TempDir dir;
    const std::string path = dir.file("m.dbf");
    dbasetest::writeBytes(
        path, dbasetest::buildDbf(0x83, 0x02, {{"M", 'M', 10}}, {"          1", "        1x2"}));
    dbasetest::writeBytes(dir.file("m.dbt"), dbasetest::le32s(2) + std::string(508, '\0') +
                                                 "Halló\x1a\x1a" + std::string(505, '\0'));
    Result out = run("dump " + path);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(lines(out.out), 1u) << out.out;
    EXPECT_EQ(out.out.substr(out.out.size() - 2), "}\n") << "no part of the second record";
    const std::string err = stderrOf("dump " + path);
    EXPECT_EQ(err.rfind("torvek-cli: " + path + ": ", 0), 0u) << err;
    EXPECT_EQ(lines(err), 1u) << err;
}

TEST(Cli, InfoSaysWhereTheCodePageCameFrom) {
    // A table that records no language driver, with a shapefile's code page file beside it.
    dbasetest::TempDir dir;
    const std::string path = dir.file("roads.dbf");
    dbasetest::writeBytes(path, dbasetest::buildDbf(0x03, 0x00, {{"NAME", 'C', 4}},
                                                    {" \x8A\xE8"
                                                     "ek"}));
    dbasetest::writeBytes(dir.file("roads.cpg"), "ANSI 1250\n");
    Result info = run("info " + path);
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("code page: 1250 (code page file roads.cpg ('ANSI 1250'))\n"),
              std::string::npos)
        << info.out;
    EXPECT_EQ(run("dump " + path).out, "{\"NAME\":\"Šček\"}\n");
}

namespace {

// Numbers, dates and logicals in every form a writer may leave them, with text that CSV
// must quote: each written as its value is.
TEST(Cli, DumpWritesStoredBytesAsTheirValues) {
    dbasetest::TempDir dir;
    const std::string path = dir.file("forms.dbf");
    const std::vector<std::string> numbers = {"    0", "  007", "-0.50", "   1.", "   .5",
                                              "  1e3", " 12,5", "-12.5", "     ", " -0  ",
                                              "+5   ", "12345", "1 2  ", "0.000"};
    const std::vector<std::string> dates = {
        "20240229", "20230229", "00000000",           "        ", "2024 1 1",
        "99991231", "00010101", "19991301",           "20001231", "20000101",
        "1999x101", "20240101", std::string(8, '\0'), "00000001"};
    const std::string logicals = "TyNf? tFnYx T ";
    const std::vector<std::string> texts = {
        "a,b", "say \"hi\"", "plain", "", "x\ry", "z\n", "\\", "\t", "\xe1s",  // ß in code page 850
        "",    "",           "",      "", ""};
    std::vector<std::string> records;
    for (size_t i = 0; i < numbers.size(); ++i) {
        std::string text = texts[i];
        text.resize(8, ' ');
        records.push_back(" " + numbers[i] + dates[i] + logicals[i] + text + numbers[i]);
    }
    dbasetest::writeBytes(
        path, dbasetest::buildDbf(
                  0x03, 0x02,
                  {{"N", 'N', 5}, {"D", 'D', 8}, {"L", 'L', 1}, {"T", 'C', 8}, {"F", 'N', 5, 2}},
                  records));
    const Result json = run("dump " + path);
    ASSERT_EQ(json.status, 0);
    EXPECT_EQ(json.out, R"({"N":0,"D":"2024-02-29","L":true,"T":"a,b","F":0}
{"N":7,"D":null,"L":true,"T":"say \"hi\"","F":7}
{"N":-0.50,"D":null,"L":false,"T":"plain","F":-0.50}
{"N":1,"D":null,"L":false,"T":null,"F":1}
{"N":0.5,"D":null,"L":null,"T":"x\ry","F":0.5}
{"N":1000,"D":"9999-12-31","L":null,"T":"z\n","F":1000}
{"N":12.5,"D":"0001-01-01","L":true,"T":"\\","F":12.5}
{"N":-12.5,"D":null,"L":false,"T":"\t","F":-12.5}
{"N":null,"D":"2000-12-31","L":false,"T":"ßs","F":null}
{"N":0,"D":"2000-01-01","L":true,"T":null,"F":-0}
{"N":5,"D":null,"L":null,"T":null,"F":5}
{"N":12345,"D":"2024-01-01","L":null,"T":null,"F":12345}
{"N":1,"D":null,"L":true,"T":null,"F":1}
{"N":0.000,"D":null,"L":null,"T":null,"F":0.000}
)");
    const Result csv = run("dump --format csv " + path);
    ASSERT_EQ(csv.status, 0);
    EXPECT_EQ(csv.out,
              "N,D,L,T,F\n"
              "0,2024-02-29,true,\"a,b\",0\n"
              "7,,true,\"say \"\"hi\"\"\",7\n"
              "-0.50,,false,plain,-0.50\n"
              "1,,false,,1\n"
              "0.5,,,\"x\ry\",0.5\n"
              "1000,9999-12-31,,\"z\n\",1000\n"
              "12.5,0001-01-01,true,\\,12.5\n"
              "-12.5,,false,\t,-12.5\n"
              ",2000-12-31,false,ßs,\n"
              "0,2000-01-01,true,,-0\n"
              "5,,,,5\n"
              "12345,2024-01-01,,,12345\n"
              "1,,true,,1\n"  // "1 2": dBASE's VAL reads up to the space
              "0.000,,,,0.000\n");
}

}  // namespace
