// Records marked deleted in the cursor's view: shown in their places when asked, each
// telling whether it is deleted, recalled through the table's write path, refused where
// the table cannot be changed; a Paradox table has none to show.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/codepage/CodePage.h"
#include "engine/cursor/TTable.h"
#include "tests/support/TempDir.h"

using torvek::toUtf8;

namespace {

// Holds ten records, of which only the fifth in the file (place 4, counting from 0) starts out
// marked deleted. The counts of 9 and 10, the places and the record numbers expected below all
// rest on this.
const std::string kPeople = std::string(TORVEK_FIXTURES_DIR) + "/cursor/people.dbf";
const std::string kTables = TORVEK_TABLES_DIR;

std::string name(TTable& t) { return toUtf8(t.FieldByName(u"NAFN")->AsString()); }

// Every record of the view in order: its name and whether it is shown deleted.
std::vector<std::pair<std::string, bool>> view(TTable& t) {
    // Walking the view moves the cursor and leaves it past the last record, so a test that needs a
    // particular record afterwards has to move to it again.
    std::vector<std::pair<std::string, bool>> out;
    for (t.First(); !t.Eof(); t.Next()) out.emplace_back(name(t), t.IsDeleted());
    return out;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The deletion flag of the n-th record (from 0) in the file.
char flagOf(const std::string& path, size_t n) {
    // Reads the bytes on disk instead of asking the cursor, so a changed flag shows that the write
    // reached the file while the table was still open.
    const std::string b = fileBytes(path);
    // A dBASE header keeps its own length in bytes 8-9 and the record length in bytes 10-11, low
    // byte first. The casts stop a byte of 0x80 or more from being sign-extended. Each record
    // begins with its flag: '*' for deleted, a space for live.
    const size_t header = uint8_t(b[8]) | uint8_t(b[9]) << 8;
    const size_t length = uint8_t(b[10]) | uint8_t(b[11]) << 8;
    return b.at(header + n * length);
}

class CursorDeleted : public ::testing::Test {
  protected:
    // Works on a fresh copy, since the tests write to the table. Settings made on the cursor
    // beforehand, such as SetShowDeleted, are still in force after it opens.
    void open(bool readOnly = false) {
        path = dir.copyTable(kPeople);
        torvek::OpenOptions o;
        o.readOnly = readOnly;
        t.SetOpenOptions(o);
        t.SetTableName(path);
        t.Open();
    }
    // Declared before the cursor so that it is destroyed after it: the table's folder outlives the
    // open table.
    testsupport::TempDir dir;
    std::string path;
    TTable t{"Table1"};
};

TEST_F(CursorDeleted, ShownInTheirPlacesWhenAskedAndHiddenAgain) {
    open();
    ASSERT_TRUE(t.CanShowDeleted());
    EXPECT_EQ(t.RecordCount(), 9);
    // With the deleted record hidden, place 5 is the file's seventh record; once record 5 is
    // shown, the same record stands at place 6.
    t.MoveToViewIndex(5);
    const std::string sixth = name(t);

    t.SetShowDeleted(true);
    EXPECT_EQ(t.RecordCount(), 10);
    EXPECT_EQ(name(t), sixth) << "the cursor stays on its record";
    EXPECT_EQ(t.ViewIndex(), 6) << "one deleted record before it now";
    const auto all = view(t);
    ASSERT_EQ(all.size(), 10u);
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i].second, i == 4) << i << " " << all[i].first;
    EXPECT_EQ(all[4].first.rfind("Ásgeir", 0), 0u);
    t.MoveToViewIndex(4);
    EXPECT_EQ(t.RecNo(), 5);
    EXPECT_TRUE(t.IsDeleted());

    // Hidden again, the cursor leaves the deleted record for a live one near it.
    t.SetShowDeleted(false);
    // The cursor stood on record 5, which has just left the view, so it lands on record 6, the
    // next live one.
    EXPECT_EQ(t.RecordCount(), 9);
    EXPECT_FALSE(t.IsDeleted());
    EXPECT_EQ(t.RecNo(), 6);
    for (const auto& [n, deleted] : view(t)) EXPECT_FALSE(deleted) << n;
}

TEST_F(CursorDeleted, SetBeforeOpeningAndFollowedByFiltersAndIndexOrder) {
    t.SetShowDeleted(true);
    open();
    EXPECT_EQ(t.RecordCount(), 10);
    t.SetFilterState(u"[ALDUR] > '40'", {}, true);
    int deleted = 0;
    // Adding the bool counts the deleted records that pass the filter.
    for (const auto& [n, d] : view(t)) deleted += d;
    EXPECT_EQ(deleted, 1) << "Ásgeir, 67, passes it";
    const int64_t shown = t.RecordCount();
    t.SetShowDeleted(false);
    // The filter stays on when deleted records are hidden, so the count drops by just those that
    // had passed it.
    EXPECT_EQ(t.RecordCount(), shown - deleted);
}

TEST_F(CursorDeleted, RecallMakesTheRecordLiveInPlace) {
    t.SetShowDeleted(true);
    open();
    t.MoveToViewIndex(4);
    ASSERT_TRUE(t.IsDeleted());
    ASSERT_TRUE(t.CanRecall());
    const std::string who = name(t);
    t.Recall();
    EXPECT_EQ(t.ViewIndex(), 4);
    EXPECT_EQ(name(t), who);
    EXPECT_FALSE(t.IsDeleted());
    EXPECT_FALSE(t.CanRecall()) << "nothing left to recall here";
    EXPECT_EQ(flagOf(path, 4), ' ');
    t.SetShowDeleted(false);
    EXPECT_EQ(t.RecordCount(), 10) << "live now";

    // Another cursor over the file sees it live too.
    TTable other("Table2");
    other.SetTableName(path);
    torvek::OpenOptions ro;
    ro.readOnly = true;
    other.SetOpenOptions(ro);
    // Closed first, so the second cursor's count comes from what the file holds.
    t.Close();
    other.Open();
    EXPECT_EQ(other.RecordCount(), 10);
}

TEST_F(CursorDeleted, ADeletionWhileShownStaysInViewMarked) {
    t.SetShowDeleted(true);
    open();
    t.MoveToViewIndex(2);
    const std::string who = name(t);
    // The record was live and stays at place 2 with only its mark changed, so the same cursor
    // position can be used to recall it.
    t.Delete();
    EXPECT_EQ(t.RecordCount(), 10);
    EXPECT_EQ(t.ViewIndex(), 2);
    EXPECT_EQ(name(t), who);
    EXPECT_TRUE(t.IsDeleted());
    EXPECT_EQ(flagOf(path, 2), '*');
    EXPECT_THROW(t.Delete(), EDatabaseError) << "already deleted";
    t.Recall();
    EXPECT_EQ(flagOf(path, 2), ' ');
}

TEST_F(CursorDeleted, RefusedWhereTheTableCannotBeChanged) {
    // A null reason stands for the case where deleted records stay hidden: place 4 is then a live
    // record, and the refusal says it is not shown marked deleted.
    struct Case {
        const char* name;
        bool readOnlyOpen;
        bool fileReadOnly;
        const char* reason;
    } cases[] = {
        {"opened read-only", true, false, "opened read-only"},
        {"file not writable", false, true, "the file is not writable"},
        {"not shown", false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One cursor serves all the cases, so it is closed before its options and table are
        // changed.
        t.Close();
        t.SetShowDeleted(c.reason != nullptr);
        path = dir.copyTable(kPeople);
        if (c.fileReadOnly)
            std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::remove);
        torvek::OpenOptions o;
        o.readOnly = c.readOnlyOpen;
        t.SetOpenOptions(o);
        t.SetTableName(path);
        t.Open();
        t.MoveToViewIndex(4);
        EXPECT_FALSE(t.CanRecall());
        try {
            t.Recall();
            // This records a failure without throwing, so the flag check and the restoring of
            // permissions below still run.
            ADD_FAILURE() << "recalled";
        } catch (const EDatabaseError& e) {
            const std::string why = e.what();
            if (c.reason)
                EXPECT_NE(why.find(c.reason), std::string::npos) << why;
            else
                EXPECT_NE(why.find("not shown marked deleted"), std::string::npos) << why;
        }
        // Reads the file's fifth record whatever the view shows, proving that the refused recall
        // left its mark alone.
        EXPECT_EQ(flagOf(path, 4), '*');
        std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
    }
}

TEST(CursorDeletedParadox, AParadoxTableHasNoneToShow) {
    TTable t("Table1");
    torvek::OpenOptions ro;
    ro.readOnly = true;
    t.SetOpenOptions(ro);
    // Opened in place, not from a copy, hence the read-only option.
    t.SetTableName(kTables + "/paradox/paradoxdriver-db/ORDERS.DB");
    t.Open();
    EXPECT_FALSE(t.CanShowDeleted());
    const int64_t count = t.RecordCount();
    t.SetShowDeleted(true);
    // The setting is accepted and remembered even here; it simply adds nothing to the view.
    EXPECT_TRUE(t.ShowDeleted());
    EXPECT_EQ(t.RecordCount(), count);
    for (t.First(); !t.Eof(); t.Next()) ASSERT_FALSE(t.IsDeleted());
    EXPECT_FALSE(t.CanRecall());
    EXPECT_THROW(t.Recall(), EDatabaseError);
}

}  // namespace
