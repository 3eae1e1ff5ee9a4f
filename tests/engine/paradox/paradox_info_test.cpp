// What the engine tells about a Paradox table: level, code page and why, key fields,
// the index files, blob file and other companions beside it (seen, not needed to open),
// and the same through `torvek-cli info`.
#include <gtest/gtest.h>

#include "engine/formats/OpenTable.h"
#include "engine/table/TableFile.h"
#include "tests/engine/support/paradox_support.h"

using namespace pxtest;

namespace {

// What the engine should report for one table. The path is taken from the corpus's paradox
// directory, so "../icelandic" steps out of it; an empty memoFile means no blob file is reported.
struct InfoCase {
    const char* table;
    const char* version;
    int codePage;
    const char* codePageSource;
    int keyFields;
    std::vector<std::string> indexes;
    std::vector<std::string> companions;
    const char* memoFile;
};

// The lists are compared whole, so order and letter case count. Names keep the case they have on
// disk and upper case sorts first: fk4.XG0 and fk4.YG0 come before fk4.px.
const InfoCase kInfo[] = {
    {"paradoxdriver-joins/C.DB",
     "Paradox 5",
     1252,
     "language driver 'ANSII850'",
     1,
     {"C.PX", "C.X02", "C.X03", "C.Y02", "C.Y03"},
     {"C.VAL"},
     ""},
    // Lower-case table, upper-case composite index files.
    {"paradoxdriver-joins/fk4.db",
     "Paradox 5",
     437,  // the header's DOS code page word says 850; the driver decides
     "language driver 'ascii'",
     1,
     {"fk4.XG0", "fk4.YG0", "fk4.px"},
     {"fk4.val"},
     ""},
    // Not keyed, with a non-maintained secondary index.
    {"paradoxdriver-joins/case.db",
     "Paradox 4",
     1252,
     "language driver 'ANSII850'",
     0,
     {"case.x01", "case.y01"},
     {},
     ""},
    {"paradoxdriver-db/CUSTOMER.DB",
     "Paradox 7",
     1252,
     "language driver 'ANSII850'",
     1,
     {"CUSTOMER.PX", "CUSTOMER.X06", "CUSTOMER.Y06"},
     {},
     "CUSTOMER.MB"},
    {"paradoxdriver-db/SERVER.DB",
     "Paradox 7",
     1252,
     "language driver 'ANSII850'",
     2,
     {"SERVER.PX"},
     {},
     ""},
    {"paradoxdriver-mtdemo/FILMS.DB",
     "Paradox 3.0",
     437,
     "default: tables of this level record no code page",
     1,
     {"FILMS.PX"},
     {"FILMS.VAL"},
     ""},
    {"ucd-pdox40/RELIABLE.DB",
     "Paradox 3.5",
     437,
     "default: tables of this level record no code page",
     0,
     {},
     {},
     ""},
    {"rparadox/of_cp866.db", "Paradox 4", 866, "language driver 'cyrr'", 0, {}, {}, ""},
    {"../icelandic/FOLK861.DB", "Paradox 7", 437, "language driver 'ascii'", 0, {}, {}, ""},
};

TEST(ParadoxInfo, LevelCodePageKeysAndCompanions) {
    for (const auto& c : kInfo) {
        SCOPED_TRACE(c.table);
        auto t = torvek::openTableFile(corpus(std::string("paradox/") + c.table));
        const auto& info = t->info();
        EXPECT_EQ(info.format, "Paradox");
        EXPECT_EQ(info.version, c.version);
        EXPECT_EQ(info.codePage, c.codePage);
        // The source tells a code page taken from the table's language driver from one assumed for
        // its level. RELIABLE.DB and FOLK861.DB both give 437, but only the second gets it from a
        // driver.
        EXPECT_EQ(info.codePageSource, c.codePageSource);
        EXPECT_EQ(info.keyFields, c.keyFields);
        EXPECT_EQ(info.indexes, c.indexes);
        EXPECT_EQ(info.companions, c.companions);
        EXPECT_EQ(info.memoFile, c.memoFile);
        EXPECT_FALSE(info.encrypted);
        // In these tables the physical count and the record count agree, so no row is held back
        // from the reader.
        EXPECT_EQ(info.physicalRecords, t->recordCount());
    }
}

TEST(ParadoxInfo, CompanionsDoNotStopAnOpen) {
    // Index files that are garbage, or missing, change nothing about reading the table.
    TempDir dir;
    // The copy brings the companion files along, which lets the test spoil one index and remove
    // another without touching the corpus.
    const std::string copy = dir.copyTable(corpus("paradox/paradoxdriver-joins/C.DB"));
    writeFile((dir.path() / "C.X02").string(), "not an index");
    fs::remove(dir.path() / "C.PX");
    auto t = torvek::openTableFile(copy);
    EXPECT_EQ(t->recordCount(), 3u);
    // C.X02 is still listed though its content is garbage, so a listed index is a file that was
    // seen, not one that was found usable. C.PX drops out because it is gone.
    EXPECT_EQ(t->info().indexes, (std::vector<std::string>{"C.X02", "C.X03", "C.Y02", "C.Y03"}));
    // The missing primary index becomes a note rather than an error. It has to be the first note,
    // so a new note placed ahead of it would fail here.
    EXPECT_EQ(t->info().notes.front(), "keyed table without its primary index (.PX)");
}

TEST(ParadoxInfo, CommandLineInfoShowsKeysAndIndexes) {
    // Starts at -1 so that a status never filled in cannot pass for success.
    int status = -1;
    const std::string out = run(shellQuote(TORVEK_CLI_PATH) + " info " +
                                    shellQuote(corpus("paradox/paradoxdriver-joins/C.DB")),
                                &status);
    // Stops here if the command failed, since the searches below would then only repeat that
    // failure.
    ASSERT_EQ(status, 0);
    EXPECT_NE(out.find("format: Paradox\n"), std::string::npos) << out;
    // The line end belongs to the search text: without it, "key fields: 1" would also match a
    // count such as 10.
    EXPECT_NE(out.find("key fields: 1\n"), std::string::npos) << out;
    // One search text for heading and names together proves that the five files follow the heading
    // directly, in this order and with nothing between them.
    EXPECT_NE(out.find("indexes:\n  C.PX\n  C.X02\n  C.X03\n  C.Y02\n  C.Y03\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("  C.VAL\n"), std::string::npos) << out;
    // Pins the whole field line, with the key mark last, so a change to the column spacing of the
    // output fails here too.
    EXPECT_NE(out.find("1. C  Integer  I  key\n"), std::string::npos) << out;
}

}  // namespace
