// Tables with a production index (.MDX, .CDX) that Torvek does not maintain: the tags'
// expressions are read, and exactly the changes that would leave a tag stale are refused
// with a message naming the index; an index that cannot be read leaves the table read-only.
#include <gtest/gtest.h>

#include <random>

#include "engine/cursor/TField.h"
#include "engine/dbase/ProductionIndex.h"
#include "engine/formats/OpenTable.h"
#include "engine/io/File.h"
#include "engine/io/MemFileSystem.h"
#include "tests/engine/support/dbase_index_support.h"
#include "tests/engine/support/dbase_write_support.h"

using namespace dbasewrite;
using namespace dbaseindex;

namespace {

const std::string kHarbourPeople = kTables + "/dbase/xHarbour-org-xharbour/people.dbf";

std::string tagsText(const std::vector<torvek::dbase::TagInfo>& tags) {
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
        EXPECT_EQ(tagsText(openIndexFile(kTables + "/" + c.file)->tags()), c.tags) << c.file;
    }
}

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

// A copy of a real Harbour table and its structural .CDX (tags K_ID: id and K_NAME: name),
// open through the cursor; `patch` changes the index file's bytes first.
class DbaseIndexedTable : public ::testing::Test {
  protected:
    void make(const std::function<void(std::string&)>& patch = {}) {
        path = copyTable(kHarbourPeople, dir);
        indexPath = dir.file("people.CDX");
        if (patch) {
            std::string b = readBytes(indexPath);
            patch(b);
            writeBytes(indexPath, b);
        }
        t.SetTableName(path);
        t.Open();
    }
    void expectRefused(const std::function<void()>& op, const std::string& message) {
        try {
            op();
            ADD_FAILURE() << "no error, expected: " << message;
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    // Gives tag `tag`'s header a key expression (and a FOR condition) of our choosing.
    static void setExpression(std::string& cdx, const std::string& tag, const std::string& key,
                              const std::string& filter = "") {
        setHarbourPeopleTag(cdx, tag, key, filter);
    }
    // The tag's entries as this program reads them (the readers are checked against Perl's
    // in the oracle tests).
    std::vector<IndexEntry> entriesOf(const std::string& tag) {
        auto index = openIndexFile(indexPath);
        for (size_t i = 0; i < index->tags().size(); ++i)
            if (index->tags()[i].name == tag) return index->entries(i);
        return {};
    }
    TempDir dir;
    std::string path, indexPath;
    TTable t{"Table1"};
};

// A tag whose expression this program cannot evaluate is not kept: the changes that would
// alter its keys or its FOR condition are refused, naming it; the rest go through, and the
// tag that is kept follows them.
TEST_F(DbaseIndexedTable, ATagThatCannotBeKeptRefusesOnlyWhatWouldAlterIt) {
    make([](std::string& b) { setExpression(b, "K_NAME", "SOUNDEX(name)"); });
    ASSERT_TRUE(t.CanModify()) << t.ReadOnlyReason();
    const std::string why =
        "the index expression \"SOUNDEX(name)\" cannot be evaluated: the function SOUNDEX is not "
        "known";
    const auto namesBefore = entriesOf("K_NAME");
    struct Edit {
        const char16_t* field;
        const char16_t* text;
        bool refused;
    } edits[] = {
        {u"PAYMENT", u"77", false},
        {u"ID", u"Q7", false},  // K_ID is kept: the change goes through, into the tag
        {u"NAME", u"Someone", true},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(torvek::toUtf8(e.field));
        t.First();
        t.Edit();
        t.FieldByName(e.field)->SetAsString(e.text);
        if (!e.refused) {
            t.Post();
            continue;
        }
        expectRefused([&] { t.Post(); },
                      "Table1: Field NAME cannot be changed: the production index people.CDX uses "
                      "it in a tag that would not be kept up to date (" +
                          why + ")");
        t.Cancel();
    }
    const std::string added =
        "Table1: New records cannot be added: tag K_NAME of the production "
        "index people.CDX (" +
        why + ") would not be kept up to date";
    expectRefused([&] { t.Append(); }, added);
    t.Delete();  // no tag asks whether a record is deleted
    t.Close();
    const auto ids = entriesOf("K_ID");
    EXPECT_TRUE(std::any_of(ids.begin(), ids.end(), [](const IndexEntry& e) {
        return e.key.rfind("Q7", 0) == 0 && e.record == 1;
    })) << "the edited key is in the tag that is kept";
    EXPECT_EQ(entriesOf("K_NAME"), namesBefore);

    // A FOR condition that cannot be evaluated and asks about deletion refuses deletes.
    make([](std::string& b) {
        setExpression(b, "K_NAME", "name", "SOUNDEX(name) = 'A' .AND. .NOT. DELETED()");
    });
    ASSERT_TRUE(t.CanModify()) << t.ReadOnlyReason();
    expectRefused([&] { t.Delete(); },
                  "Table1: Records cannot be deleted: a tag of the production index people.CDX "
                  "depends on deletion and would not be kept up to date");
}

// A recall changes the flag a deletion changes: where a tag that cannot be kept asks
// whether a record is deleted, it is refused for the same reason, and nothing is written.
TEST_F(DbaseIndexedTable, ARecallIsRefusedWhereADeletionIs) {
    path = copyTable(kHarbourPeople, dir);
    indexPath = dir.file("people.CDX");
    std::string cdx = readBytes(indexPath);
    setExpression(cdx, "K_NAME", "name", "SOUNDEX(name) = 'A' .AND. .NOT. DELETED()");
    writeBytes(indexPath, cdx);
    std::string dbf = readBytes(path);
    const size_t header = uint8_t(dbf[8]) | uint8_t(dbf[9]) << 8;
    dbf[header] = '*';  // the first record, marked deleted by another program
    writeBytes(path, dbf);
    t.SetShowDeleted(true);
    t.SetTableName(path);
    t.Open();
    ASSERT_TRUE(t.CanModify()) << t.ReadOnlyReason();
    ASSERT_TRUE(t.IsDeleted());
    EXPECT_FALSE(t.CanRecall());
    expectRefused([&] { t.Recall(); },
                  "Table1: Records cannot be recalled: a tag of the production index people.CDX "
                  "depends on deletion and would not be kept up to date");
    t.Close();
    EXPECT_EQ(readBytes(path), dbf);
    EXPECT_EQ(readBytes(indexPath), cdx);
}

TEST_F(DbaseIndexedTable, AnIndexThatCannotBeReadLeavesTheTableReadOnly) {
    struct Case {
        const char* name;
        std::function<void(std::string&)> patch;  // null: the index is removed
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"missing", nullptr, "the production index people.MDX is missing"},
        {"macro", [](std::string& b) { setExpression(b, "K_NAME", "&cKey"); },
         "the production index people.CDX cannot be kept up to date (the expression of tag "
         "K_NAME cannot be followed: it uses macro substitution)"},
        {"cut short", [](std::string& b) { b.resize(700); },
         "the production index people.CDX cannot be read ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        t.Close();
        if (c.patch) {
            make(c.patch);
        } else {
            make();
            t.Close();
            fs::remove(indexPath);
            t.Open();
        }
        EXPECT_FALSE(t.CanModify());
        EXPECT_EQ(t.ReadOnlyReason().rfind(c.reason, 0), 0u) << t.ReadOnlyReason();
        EXPECT_EQ(t.RecordCount(), 105) << "still readable";
    }
}

// A candidate tag (Visual FoxPro's primary and candidate keys) takes each key once: a
// change that would give a second record a key is refused and leaves every file as it was.
TEST(DbaseCandidateTag, ASecondRecordWithAKeyIsRefused) {
    TempDir dir;
    const std::string path =
        copyTable(kTables +
                      "/dbase/X-Sharp-XSharpPublic/src__Runtime__XSharp.VFP__TestData/"
                      "orderdetails.dbf",
                  dir);
    const std::string before = readBytes(path),
                      indexBefore = readBytes(dir.file("orderdetails.cdx"));
    auto t = torvek::openDbaseTable(path);
    ASSERT_EQ(t->writeRefusal(), "");
    torvek::RecordEdit copy;
    copy.rec.resize(t->recordSize());
    t->readRecord(3, copy.rec.data());
    try {
        t->append(copy);
        ADD_FAILURE() << "a second record with the key of record 4 was added";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Another record already has this key in tag PRIMARYKEY of orderdetails.cdx, "
                  "which allows each key once");
    }
    t.reset();
    EXPECT_EQ(readBytes(path), before);
    EXPECT_EQ(readBytes(dir.file("orderdetails.cdx")), indexBefore);
}

// An index another program left without a record's entry takes the record's change: the
// entry that is missing is not looked for, the new one is added.
TEST_F(DbaseIndexedTable, AnIndexLeftStaleTakesTheChangeOfTheRecordItLacks) {
    make();
    t.Close();
    {
        torvek::io::Journal journal(torvek::io::systemFileSystem(), dir.file("x-journal"));
        auto index = openIndexFile(indexPath, true);
        const auto entries = index->entries(0);
        const auto of5 = std::find_if(entries.begin(), entries.end(),
                                      [](const IndexEntry& e) { return e.record == 5; });
        ASSERT_NE(of5, entries.end());
        torvek::io::Journal::Change change(journal);
        index->remove(change, 0, of5->key, 5);
        change.Commit();
    }
    t.Open();
    t.WithRecordAt(4, [&] {});
    t.First();
    t.MoveBy(4);
    t.Edit();
    t.FieldByName(u"ID")->SetAsString(u"ZZ9");
    t.Post();
    t.Close();
    const auto ids = entriesOf("K_ID");
    EXPECT_EQ(ids.size(), 105u);
    EXPECT_TRUE(std::any_of(ids.begin(), ids.end(), [](const IndexEntry& e) {
        return e.key.rfind("ZZ9", 0) == 0 && e.record == 5;
    }));
}

// The tags give the records in their order, read again after a change.
TEST_F(DbaseIndexedTable, TheTagsGiveTheirOrder) {
    make();
    EXPECT_EQ(t.IndexNames(), (std::vector<std::string>{"K_ID", "K_NAME"}));
    t.SetIndexName("K_NAME");
    std::vector<std::string> names;
    for (t.First(); !t.Eof(); t.Next())
        names.push_back(torvek::toUtf8(t.FieldByName(u"NAME")->AsString()));
    ASSERT_EQ(names.size(), 105u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    t.Append();
    t.FieldByName(u"NAME")->SetAsString(u"AAAA");
    t.Post();
    t.First();
    EXPECT_EQ(torvek::toUtf8(t.FieldByName(u"NAME")->AsString()), "AAAA");
    EXPECT_THROW(t.SetIndexName("NO_SUCH"), EDatabaseError);
}

// A production index that is missing keeps the table read-only until it is detached,
// which clears the header's mark and nothing else.
TEST(DbaseMissingIndex, DetachingItLetsTheTableChange) {
    TempDir dir;
    const std::string path = copyTable(kTables + "/dbase/infused-dbf/dbase_31.dbf", dir);
    const std::string before = readBytes(path);
    {
        auto t = torvek::openDbaseTable(path);
        EXPECT_EQ(t->info().missingIndex, "dbase_31.CDX");
        EXPECT_NE(t->writeRefusal(), "");
    }
    torvek::detachMissingIndex(path);
    const std::string after = readBytes(path);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        if (i != 28) {
            EXPECT_EQ(after[i], before[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(uint8_t(after[28]), uint8_t(before[28]) & 0xFE);
    auto t = torvek::openDbaseTable(path);
    EXPECT_EQ(t->writeRefusal(), "");
    EXPECT_EQ(t->info().missingIndex, "");
    t.reset();
    EXPECT_THROW(torvek::detachMissingIndex(path), EDatabaseError) << "nothing left to detach";
}

// Damaged index files of every shape: the tags and their entries are read, or a clear
// error is raised; never a crash or a hang.
TEST(DbaseProductionIndex, DamagedIndexFilesGiveAnErrorNotACrash) {
    const std::vector<std::string> files = {
        kTables + "/dbase/xHarbour-org-xharbour/people.CDX",
        kTables + "/dbase/idataconnect-jdbfdriver/TEST.MDX",
        kTables + "/dbase/dbd-xbase/ntx-char.ntx",
        kTables + "/dbase/dbd-xbase/ndx-char.ndx",
    };
    std::mt19937 rng(623);
    int read = 0, refused = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string& source = files[static_cast<size_t>(i) % files.size()];
        std::string bytes = readBytes(source);
        for (int k = std::uniform_int_distribution<int>(1, 8)(rng); k > 0; --k) {
            const size_t at = std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(rng);
            bytes[at] = static_cast<char>(rng());
        }
        if (i % 7 == 0) bytes.resize(std::uniform_int_distribution<size_t>(0, bytes.size())(rng));
        auto mem = std::make_shared<torvek::io::MemFileSystem>();
        const std::string name = "/t/" + fs::path(source).filename().string();
        mem->Put(name, {bytes.begin(), bytes.end()});
        auto f = mem->Open(name, false);
        try {
            const std::string base = fs::path(source).filename().string();
            std::unique_ptr<torvek::dbase::IndexFile> index;
            switch (formatOf(source)) {
                case torvek::dbase::IndexFormat::Mdx:
                    index = torvek::dbase::openMdx(std::move(f), base);
                    break;
                case torvek::dbase::IndexFormat::Ntx:
                    index = torvek::dbase::openNtx(std::move(f), base);
                    break;
                case torvek::dbase::IndexFormat::Ndx:
                    index = torvek::dbase::openNdx(std::move(f), base);
                    break;
                case torvek::dbase::IndexFormat::Cdx:
                    index = torvek::dbase::openCdx(std::move(f), base);
                    break;
            }
            for (size_t t = 0; t < index->tags().size(); ++t) {
                EXPECT_EQ(index->tags()[t].expression.find('\0'), std::string::npos);
                (void)index->entries(t);
            }
            ++read;
        } catch (const torvek::io::Error&) {
            ++refused;
        }
    }
    EXPECT_GT(read, 100);
    EXPECT_GT(refused, 100);
}

}  // namespace
