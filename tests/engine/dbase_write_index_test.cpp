// Tables with a production index (.MDX, .CDX) that Torvek does not maintain: the tags'
// expressions are read, and exactly the changes that would leave a tag stale are refused
// with a message naming the index; an index that cannot be read leaves the table read-only.
#include <gtest/gtest.h>

#include <random>

#include "engine/cursor/TField.h"
#include "engine/dbase/ProductionIndex.h"
#include "engine/io/File.h"
#include "tests/engine/dbase_write_support.h"

using namespace dbasewrite;
using torvek::dbase::IndexTag;

namespace {

// This table stays untouched: the fixture below works on a copy, because the tests edit and delete
// records.
const std::string kPeople = std::string(TORVEK_FIXTURES_DIR) + "/cursor/people.dbf";

// Flattens the tags, in the order the reader returned them, into one string, so a single
// comparison covers names, expressions, filters and order. A tag without a filter gets no FOR
// part: COD with a filter gives "COD=cod FOR .NOT.DELETED();", DENUMIRE without one
// "DENUMIRE=denumire;".
std::string tagsText(const std::vector<IndexTag>& tags) {
    std::string s;
    for (const auto& t : tags)
        s += t.name + "=" + t.expression + (t.filter.empty() ? "" : " FOR " + t.filter) + ";";
    return s;
}

TEST(DbaseProductionIndex, ReadsTheTagsOfRealCdxFiles) {
    struct Case {
        const char* file;
        const char* tags;
    } cases[] = {
        {"dbase/infused-dbf-foxprodb/calls.CDX", "CALL_ID=call_id;CONTACT_ID=contact_id;"},
        {"dbase/infused-dbf-foxprodb/contacts.CDX",
         "CONTACT_ID=contact_id;TYPE_ID=contact_type_id;"},
        {"dbase/php-xbase/issue115.cdx", "COD=cod FOR .NOT.DELETED();DENUMIRE=denumire;"},
    };
    for (const auto& c : cases) {
        auto f = torvek::io::systemFileSystem().Open(kTables + "/" + c.file, false);
        EXPECT_EQ(tagsText(torvek::dbase::readCdxTags(*f)), c.tags) << c.file;
    }
}

// The words are what tells which fields a tag depends on, so they come back in upper case whatever
// the spelling: nafn gives NAFN. Text in any of the three string delimiters must not count as a
// field, and "->" separates two words. A string left open or a macro could hide a field name, so
// both raise an error.
TEST(DbaseProductionIndex, ExpressionWordsSkipStringsAndRefuseMacros) {
    struct Case {
        const char* expression;
        std::vector<std::string> words;  // empty with `fails`: refused
        bool fails = false;
    } cases[] = {
        {"UPPER(nafn)+STR(ALDUR,3)", {"UPPER", "NAFN", "STR", "ALDUR", "3"}},
        {"NAFN+'BAER'+\"FAEDD\"+[VIRKUR]", {"NAFN"}},
        {"people->BAER", {"PEOPLE", "BAER"}},
        {"DTOS(FAEDD) + ' '", {"DTOS", "FAEDD"}},
        {"NAFN + 'open", {}, true},
        {"&cKey", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        if (c.fails) {
            EXPECT_THROW(torvek::dbase::expressionWords(c.expression), torvek::io::Error);
        } else {
            EXPECT_EQ(torvek::dbase::expressionWords(c.expression), c.words);
        }
    }
}

class DbaseIndexedTable : public ::testing::Test {
  protected:
    // A copy of the small table with the production-index flag set and `index` beside it.
    void make(const std::string& index, const std::string& name = "people.mdx") {
        // The index has to lie beside the copy before Open, because CanModify and ReadOnlyReason
        // are checked right after it.
        path = copyTable(kPeople, dir);
        std::string b = readBytes(path);
        b[28] = 1;
        writeBytes(path, b);
        // An empty `index` writes no file, which leaves a table whose flag promises an index that
        // is not there.
        if (!index.empty()) writeBytes(dir.file(name), index);
        indexPath = dir.file(name);
        t.SetTableName(path);
        t.Open();
    }
    // Compares the whole message, not a part of it. An operation that succeeds is reported without
    // stopping the test, and an exception of another type is not caught here, so it fails the test
    // as well.
    void expectRefused(const std::function<void()>& op, const std::string& message) {
        try {
            op();
            ADD_FAILURE() << "no error, expected: " << message;
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    // Declared before `t` and so destroyed after it: the table object is gone before the directory
    // it lies in.
    TempDir dir;
    std::string path, indexPath;
    TTable t{"Table1"};
};

// The two tags use NAFN, ALDUR and FAEDD, while BAER and VIRKUR occur in neither, so only the
// first three are guarded.
TEST_F(DbaseIndexedTable, OnlyChangesThatLeaveTheTagsAsTheyWereAreMade) {
    make(buildMdx("people",
                  {{"NAFN", "UPPER(NAFN)", ""}, {"ALDFAE", "STR(ALDUR,3)+DTOS(FAEDD)", ""}}));
    ASSERT_TRUE(t.CanModify()) << t.ReadOnlyReason();
    const std::string indexBefore = readBytes(indexPath);

    struct Edit {
        const char16_t* field;
        const char16_t* text;
        bool refused;
    } edits[] = {
        {u"BAER", u"Vík", false},
        {u"VIRKUR", u"Nei", false},
        {u"NAFN", u"Jón Jónsson", false},  // the same value: the key does not change
        {u"NAFN", u"Jón Jónsson yngri", true},
        {u"ALDUR", u"35", true},
        {u"FAEDD", u"18.05.1990", true},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(torvek::toUtf8(e.field));
        // Each row starts from the first record. The row that sets NAFN to its present value
        // relies on this, and on no earlier row having changed the name.
        t.First();
        t.Edit();
        t.FieldByName(e.field)->SetAsString(e.text);
        if (!e.refused) {
            t.Post();
            EXPECT_EQ(t.FieldByName(e.field)->AsString(), e.text);
            continue;
        }
        // The refusal comes at Post, not when the field is set, since only there is the new value
        // weighed against the stored one.
        expectRefused([&] { t.Post(); },
                      "Table1: Field " + torvek::toUtf8(e.field) +
                          " cannot be changed: the production index people.mdx uses it and "
                          "would not be kept up to date");
        EXPECT_EQ(t.State(), dsEdit) << "the edit stays open to be cancelled";
        t.Cancel();
    }
    // A new record would need a key in the tags whatever its values are, so Append and Insert are
    // refused at the call itself, before a field can be filled in.
    const std::string added =
        "Table1: New records cannot be added: the production index people.mdx would not be kept up "
        "to date";
    expectRefused([&] { t.Append(); }, added);
    expectRefused([&] { t.Insert(); }, added);
    EXPECT_EQ(t.State(), dsBrowse);
    t.Delete();  // marking a record deleted changes no key
    // One less than the 9 records of the table: a record marked deleted is no longer counted.
    EXPECT_EQ(t.RecordCount(), 8);
    EXPECT_EQ(readBytes(indexPath), indexBefore);
}

// DELE is the four-letter short form of DELETED. Here a deletion would take the record out of the
// tag's filter and leave its key behind, unlike in the test above, whose tags have no filter.
TEST_F(DbaseIndexedTable, ATagThatDependsOnDeletionRefusesDeletes) {
    make(buildMdx("people", {{"BAER", "BAER", ".NOT. DELE()"}}));
    ASSERT_TRUE(t.CanModify()) << t.ReadOnlyReason();
    expectRefused([&] { t.Delete(); },
                  "Table1: Records cannot be deleted: a tag of the production index people.mdx "
                  "depends on deletion "
                  "and would not be kept up to date");
    EXPECT_EQ(t.RecordCount(), 9);
}

TEST_F(DbaseIndexedTable, AStructuralCdxOfAFoxProTableIsReadTheSameWay) {
    path = copyTable(kTables + "/dbase/dans-russian-foxpro/rus.dbf", dir);
    std::string b = readBytes(path);
    b[28] = 1;
    writeBytes(path, b);
    // The index carries the table's own base name, rus, which is how it belongs to rus.dbf.
    writeBytes(dir.file("rus.cdx"),
               buildCdx({{"AUTHOR", "UPPER(AUTHOR)", ""}, {"ID", "STR(ID)", ""}}));
    t.SetTableName(path);
    t.Open();
    ASSERT_TRUE(t.CanModify()) << t.ReadOnlyReason();
    t.Edit();
    t.FieldByName(u"PAGES")->SetAsString(u"123");
    // Neither PAGES nor BOOK occurs in UPPER(AUTHOR) or STR(ID), so the memo and the plain field
    // can be posted together.
    t.FieldByName(u"BOOK")->SetAsString(u"A memo is no key");
    t.Post();
    t.Edit();
    t.FieldByName(u"AUTHOR")->SetAsString(u"Someone else");
    expectRefused([&] { t.Post(); },
                  "Table1: Field AUTHOR cannot be changed: the production index rus.cdx uses it "
                  "and would not be "
                  "kept up to date");
    t.Cancel();
    expectRefused([&] { t.Append(); },
                  "Table1: New records cannot be added: the production index rus.cdx would not be "
                  "kept up to date");
}

// Opening must succeed in each case, with reading still possible; only changes are switched off,
// and the reason says what was wrong with the index.
TEST_F(DbaseIndexedTable, AnIndexThatCannotBeReadLeavesTheTableReadOnly) {
    struct Case {
        const char* name;
        std::function<std::string()> index;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"missing", [] { return std::string(); }, "the production index people.MDX is missing"},
        {"macro",
         [] {
             return buildMdx("people", {{"K", "&cKey", ""}});
         },
         "the production index people.mdx cannot be read (the expression of tag K cannot be "
         "followed: it uses "
         "macro substitution)"},
        {"too many tags",
         [] {
             std::string m = buildMdx("people", {{"NAFN", "NAFN", ""}});
             // Byte 28 of the index file holds the number of tags; only one is really there.
             m[28] = 60;
             return m;
         },
         "the production index people.mdx cannot be read (it claims 60 tags)"},
        {"tag outside",
         [] {
             std::string m = buildMdx("people", {{"NAFN", "NAFN", ""}});
             // Offset 544 lies in the entry of the first tag and tells where its header is. The
             // value 100 points far beyond the end of this small file.
             m[544] = 100;
             return m;
         },
         "the production index people.mdx cannot be read (the header of tag NAFN is outside the "
         "file)"},
        {"no end",
         [] {
             std::string m = buildMdx("people", {{"NAFN", "NAFN", ""}});
             // Overwrites 240 bytes from 2072 (4 * 512 + 24), where the key expression of the tag
             // is stored, so that no zero byte is found to end it.
             m.replace(4 * 512 + 24, 240, std::string(240, 'X'));
             return m;
         },
         "the production index people.mdx cannot be read (the key of tag NAFN has no end within "
         "the file)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t.Close();
        // Without this the index of the previous case would still be there for a case that writes
        // none. Close comes first so that the table is not open while its files are replaced.
        fs::remove(dir.file("people.mdx"));
        make(c.index());
        EXPECT_FALSE(t.CanModify());
        EXPECT_EQ(t.ReadOnlyReason(), c.reason);
        EXPECT_EQ(t.RecordCount(), 9) << "still readable";
    }
}

// Damaged index files of every shape: the tags are read or a clear error is raised.
TEST(DbaseProductionIndex, DamagedIndexFilesGiveAnErrorNotACrash) {
    const std::string mdx =
        buildMdx("people", {{"NAFN", "UPPER(NAFN)", ".NOT.DELETED()"}, {"ALDUR", "ALDUR", ""}});
    const std::string cdx =
        buildCdx({{"AUTHOR", "UPPER(AUTHOR)", "PAGES > 1"}, {"ID", "STR(ID)", ""}});
    // The fixed seed repeats the same damage on each run, but the distributions may give other
    // numbers with another standard library, so the counts at the end are only loose lower bounds.
    std::mt19937 rng(623);
    int read = 0, refused = 0;
    for (int i = 0; i < 4000; ++i) {
        const bool isMdx = i % 2 == 0;
        std::string bytes = isMdx ? mdx : cdx;
        for (int k = std::uniform_int_distribution<int>(1, 8)(rng); k > 0; --k) {
            // Damage where it matters: the headers, the tag table, the directory leaf.
            const size_t area = std::uniform_int_distribution<size_t>(0, 2)(rng);
            const size_t base = area == 0   ? 0
                                : area == 1 ? (isMdx ? 544 : 1024)
                                            : (isMdx ? 2048 : 1536);
            // Reaches up to 600 bytes past the base, for example 544 to 1144 for the tag table of
            // an MDX. A position beyond the end of the file is skipped, so a round may change
            // fewer bytes than it drew.
            const size_t at = base + std::uniform_int_distribution<size_t>(0, 600)(rng);
            if (at < bytes.size()) bytes[at] = static_cast<char>(rng());
        }
        // Seven is odd, so the cut falls on both formats in turn: round 0 is an MDX, round 7 a
        // CDX. The length may be 0, an empty file.
        if (i % 7 == 0) bytes.resize(std::uniform_int_distribution<size_t>(0, bytes.size())(rng));
        torvek::io::MemFileSystem mem;
        mem.Put("/t/x", {bytes.begin(), bytes.end()});
        auto f = mem.Open("/t/x", false);
        try {
            const auto tags =
                isMdx ? torvek::dbase::readMdxTags(*f) : torvek::dbase::readCdxTags(*f);
            ++read;
            // A zero byte inside an expression would mean the reader ran past its end into the
            // bytes behind it.
            for (const auto& t : tags) EXPECT_EQ(t.expression.find('\0'), std::string::npos);
        } catch (const torvek::io::Error&) {
            // Only io::Error counts as a refusal; any other exception leaves the loop and fails
            // the test.
            ++refused;
        }
    }
    // Both outcomes must occur often among the 4000 rounds. Otherwise a reader that refuses
    // everything, or one that notices no damage, would pass.
    EXPECT_GT(read, 100);
    EXPECT_GT(refused, 100);
}

}  // namespace
