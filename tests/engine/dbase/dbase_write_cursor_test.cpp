// The cursor's editing cycle on a copy of a small dBASE table (code page 850, ten records,
// the fifth marked deleted), each result checked by reading the file again.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "engine/codepage/CodePage.h"
#include "engine/cursor/TField.h"
#include "engine/formats/OpenTable.h"
#include "tests/engine/support/dbase_write_support.h"

using namespace dbasewrite;
using torvek::fromUtf8;
using torvek::toUtf8;

namespace {

// The fixture is shared, so each test works on a copy of its own and never opens this file for
// writing.
const std::string kPeople = std::string(TORVEK_FIXTURES_DIR) + "/cursor/people.dbf";

// Each test gets a fresh copy of the table with the cursor t open on it. Edits go through t, and
// the results are then read back from path by separate readers or as raw bytes, so what the cursor
// merely remembers cannot pass for what was written.
class DbaseEditing : public ::testing::Test {
  protected:
    void SetUp() override {
        path = copyTable(kPeople, dir);
        t.SetTableName(path);
        t.Open();
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with a table
        // it cannot change.
        ASSERT_TRUE(t.CanModify()) << t.ReadOnlyReason();
    }
    // Values go in as a user would type them: decimal comma, day before month. Conversion and its
    // errors therefore happen in this call.
    void set(const char16_t* field, const std::u16string& text) {
        t.FieldByName(field)->SetAsString(text);
    }
    std::string get(TTable& c, const char16_t* field) {
        return toUtf8(c.FieldByName(field)->AsString());
    }
    std::string name() { return get(t, u"NAFN"); }

    // The live records' names as a fresh reader of the file sees them.
    std::vector<std::string> namesOnDisk() {
        // The second argument opens the file read-only, so this reader does not compete with t for
        // the right to write.
        auto f = torvek::openDbaseTable(path, onFs(torvek::io::systemFileSystem(), true));
        std::vector<std::string> out;
        std::vector<uint8_t> rec(f->recordSize());
        // recordCount() here leaves deleted records out, so i is a position among the live
        // records. It matches the indexes of liveNames() and, with no filter set, the cursor's
        // view index.
        for (uint32_t i = 0; i < f->recordCount(); ++i) {
            f->readRecord(i, rec.data());
            const Value v = f->value(rec.data(), 0);
            out.push_back(v.isNull() ? "" : toUtf8(v.text));
        }
        return out;
    }
    uint32_t headerCount() {
        // The count is a little-endian 32-bit number at offset 4 and includes the records marked
        // deleted: 10 for the untouched table, where the cursor reports 9. The casts to uint8_t
        // stop a byte above 0x7F from being extended as a negative char, and the top byte is
        // widened so that its shift cannot reach a sign bit.
        const std::string b = readBytes(path);
        return uint8_t(b[4]) | uint8_t(b[5]) << 8 | uint8_t(b[6]) << 16 |
               uint32_t(uint8_t(b[7])) << 24;
    }

    // Members are destroyed in reverse order, so the cursor t goes before the directory that holds
    // its file.
    TempDir dir;
    std::string path;
    TTable t{"Table1"};
};

// The live records in file order; the fifth record of the file (Ásgeir) is the deleted one.
std::vector<std::string> liveNames() {
    // Index and record number part ways at the deleted record: indexes 0 to 3 are records 1 to 4,
    // and indexes 4 to 8 are records 6 to 10.
    return {"Jón Jónsson",  "Guðrún Ólafsdóttir", "Þórður Árnason",
            "jón karlsson", "Björk Einarsdóttir", "Jónas Hallgrímsson",
            "Ævar Þórsson", "Örn Pálsson",        "Jón*stjarna"};
}

TEST_F(DbaseEditing, EditAndPostRewritesTheRecordInPlace) {
    t.Next();
    EXPECT_EQ(t.RecNo(), 2);
    t.Edit();
    EXPECT_EQ(t.State(), dsEdit);
    // Entering edit mode does not count as a change; only setting a field does. The tests on
    // cancelling and leaving a record build on this difference.
    EXPECT_FALSE(t.Modified());
    set(u"NAFN", u"Þóra Ævarsdóttir");
    set(u"ALDUR", u"53");
    set(u"LAUN", u"612345,5");
    set(u"FAEDD", u"02.01.1971");
    set(u"VIRKUR", u"F");
    EXPECT_TRUE(t.Modified());
    EXPECT_EQ(name(), "Þóra Ævarsdóttir");  // the edit shows before it is posted
    t.Post();
    EXPECT_EQ(t.State(), dsBrowse);
    EXPECT_FALSE(t.Modified());
    EXPECT_EQ(t.RecNo(), 2);

    auto names = liveNames();
    names[1] = "Þóra Ævarsdóttir";
    EXPECT_EQ(namesOnDisk(), names);
    EXPECT_EQ(headerCount(), 10u);
    TTable check("Check");
    check.SetTableName(path);
    check.Open();
    check.Next();
    EXPECT_EQ(get(check, u"ALDUR"), "53");
    // The number comes back with the field's two decimals, so the typed 612345,5 reads 612345,50.
    EXPECT_EQ(get(check, u"LAUN"), "612345,50");
    EXPECT_EQ(get(check, u"FAEDD"), "02.01.1971");
    EXPECT_EQ(check.FieldByName(u"VIRKUR")->AsValue().i, 0);
    // The header carries today's date, the year counted from 1900.
    const std::string b = readBytes(path);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    // tm_year already counts from 1900, so 2024 is 124 in both places. tm_mon counts from 0 and
    // needs the 1 added.
    EXPECT_EQ(uint8_t(b[1]), local.tm_year);
    EXPECT_EQ(uint8_t(b[2]), local.tm_mon + 1);
    EXPECT_EQ(uint8_t(b[3]), local.tm_mday);
}

TEST_F(DbaseEditing, InsertAndAppendAddAtTheEndOfTheFile) {
    const uint32_t before = headerCount();
    for (bool append : {false, true}) {
        SCOPED_TRACE(append ? "append" : "insert");
        t.First();
        t.Next();
        // Both are called from the second record, to show that the position does not matter: even
        // Insert ends up at the end of the file.
        append ? t.Append() : t.Insert();
        EXPECT_EQ(t.State(), dsInsert);
        // Until it is posted the new record has no place in the file, hence no number. It does
        // take a row in the view, which is why ViewCount() is one more than RecordCount().
        EXPECT_EQ(t.RecNo(), -1);
        EXPECT_FALSE(t.Modified());
        EXPECT_EQ(t.ViewCount(), t.RecordCount() + 1);
        set(u"NAFN", append ? u"Sæunn Ýrsdóttir" : u"Hörður Óskarsson");
        set(u"ALDUR", u"7");
        t.Post();
        EXPECT_EQ(t.State(), dsBrowse);
        // dBASE numbers records by their place in the file: the new one is the last.
        EXPECT_EQ(name(), append ? "Sæunn Ýrsdóttir" : "Hörður Óskarsson");
        // The numbers follow from the ten records in the file, the deleted one included: 11 for
        // the first new record and 12 for the second.
        EXPECT_EQ(t.RecNo(), append ? 12 : 11);
    }
    auto names = liveNames();
    names.push_back("Hörður Óskarsson");
    names.push_back("Sæunn Ýrsdóttir");
    EXPECT_EQ(namesOnDisk(), names);
    EXPECT_EQ(headerCount(), before + 2);
    const std::string b = readBytes(path);
    EXPECT_EQ(b.back(), '\x1A') << "one end-of-file mark after the last record";
    // The header is 0xE1 (225) bytes and a record 0x3A (58), so twelve records and the end mark
    // make 225 + 696 + 1 = 922. A mark left behind between old and new records would make the file
    // longer.
    EXPECT_EQ(b.size(), 0xE1u + 12u * 0x3Au + 1u);
}

TEST_F(DbaseEditing, CancelAndAnUntouchedEditLeaveTheFileAlone) {
    // The whole file is compared, so even a rewritten date in the header would count as a write.
    const std::string before = readBytes(path);
    t.Edit();
    set(u"NAFN", u"Nobody");
    t.Cancel();
    EXPECT_EQ(name(), "Jón Jónsson");
    t.Append();
    set(u"NAFN", u"Nobody");
    t.Cancel();
    EXPECT_EQ(t.State(), dsBrowse);
    EXPECT_EQ(name(), "Jón Jónsson");
    t.Insert();
    t.Delete();  // deleting an unposted new record cancels it
    EXPECT_EQ(t.State(), dsBrowse);
    t.Edit();
    t.Post();  // nothing changed: nothing is written
    EXPECT_EQ(readBytes(path), before);
    EXPECT_EQ(t.RecordCount(), 9);
}

TEST_F(DbaseEditing, DeleteOnlyMarksTheRecord) {
    t.Next();
    t.Next();
    t.Delete();
    EXPECT_EQ(t.RecordCount(), 8);
    // After the deletion the cursor stands on the next live record. Its number stays 4, because
    // the marked record keeps its place in the file and nothing is renumbered.
    EXPECT_EQ(name(), "jón karlsson");
    EXPECT_EQ(t.RecNo(), 4);
    auto names = liveNames();
    names.erase(names.begin() + 2);
    EXPECT_EQ(namesOnDisk(), names);
    EXPECT_EQ(headerCount(), 10u);
    const std::string b = readBytes(path);
    // Record 3 starts after the header and two records, at 225 + 2 * 58 = 341, and its first byte
    // is the deletion flag.
    EXPECT_EQ(b[0xE1 + 2 * 0x3A], '*');
}

TEST_F(DbaseEditing, EditOnAnEmptyTableInsertsAndDeleteIsRefused) {
    t.Close();
    const std::string empty = dir.file("empty.dbf");
    writeBytes(empty, buildDbf(0x03, 0x02, {{"NAFN", 'C', 20}, {"ALDUR", 'N', 3}}, {}));
    t.SetTableName(empty);
    t.Open();
    ASSERT_TRUE(t.IsEmpty());
    try {
        t.Delete();
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Table1: Cannot perform this operation on an empty dataset");
    }
    // With no record to edit, Edit() starts a new one, so the state is dsInsert and the post adds
    // the first record.
    t.Edit();
    EXPECT_EQ(t.State(), dsInsert);
    set(u"NAFN", u"Fyrsta færsla");
    t.Post();
    EXPECT_EQ(t.RecordCount(), 1);
    EXPECT_EQ(t.RecNo(), 1);
    t.Close();
    TTable check("Check");
    check.SetTableName(empty);
    check.Open();
    EXPECT_EQ(get(check, u"NAFN"), "Fyrsta færsla");
}

// Every way of leaving a record posts a changed edit and drops an untouched one.
TEST_F(DbaseEditing, LeavingTheRecordPostsAChangeAndDropsAnUntouchedEdit) {
    TTable other("Table2");
    // The bookmark is taken before anything moves, so it points at the first record.
    const TBookmark first = t.GetBookmark();
    struct Mover {
        const char* name;
        std::function<void(TTable&)> move;
    };
    const std::vector<Mover> movers = {
        {"Next", [](TTable& c) { c.Next(); }},
        {"First", [](TTable& c) { c.First(); }},
        {"Last", [](TTable& c) { c.Last(); }},
        {"MoveToViewIndex", [](TTable& c) { c.MoveToViewIndex(5); }},
        {"Locate", [](TTable& c) { c.Locate(u"BAER", u"Selfoss", {}); }},
        {"FindNext", [](TTable& c) { c.FindNext(); }},
        {"Filter",
         [](TTable& c) {
             // Switching the filter on already leaves the record. It is switched off again so that
             // the view indexes and counts checked afterwards cover the whole table.
             c.SetFilter(u"[ALDUR] > '0'");
             c.SetFiltered(true);
             c.SetFiltered(false);
         }},
        {"GotoBookmark", [&](TTable& c) { c.GotoBookmark(first); }},
        {"GotoCurrent", [&](TTable& c) { c.GotoCurrent(other); }},
    };
    other.SetOpenOptions(onFs(torvek::io::systemFileSystem(), true));
    other.SetTableName(path);
    other.Open();
    int k = 0;
    for (const auto& m : movers) {
        SCOPED_TRACE(m.name);
        // Each mover starts from a different row until k reaches 8 and wraps to row 0. Four rounds
        // follow: an untouched edit, a changed edit, an untouched new record and a changed one.
        t.MoveToViewIndex(k % 8);
        const int64_t at = t.ViewIndex();
        const std::string before = readBytes(path);
        t.Edit();
        m.move(t);
        EXPECT_EQ(t.State(), dsBrowse);
        EXPECT_EQ(readBytes(path), before) << "an untouched edit writes nothing";

        t.MoveToViewIndex(at);
        t.Edit();
        // k is raised here, before the new records are added. From this point on k - 1 new records
        // are left from earlier movers, which gives the 9 + (k - 1) below, and 9 + k once this
        // mover's own is posted.
        const std::u16string changed = u"Breytt " + fromUtf8(std::to_string(++k));
        set(u"NAFN", changed);
        m.move(t);
        EXPECT_EQ(t.State(), dsBrowse);
        EXPECT_EQ(namesOnDisk().at(static_cast<size_t>(at)), toUtf8(changed));

        t.MoveToViewIndex(at);
        t.Append();
        m.move(t);
        EXPECT_EQ(t.RecordCount(), 9 + (k - 1)) << "an untouched new record is dropped";
        t.Append();
        set(u"NAFN", u"Ný " + fromUtf8(std::to_string(k)));
        m.move(t);
        EXPECT_EQ(t.RecordCount(), 9 + k);
    }
}

TEST_F(DbaseEditing, BeforeInsertAndBeforeDeleteVetoSilently) {
    const std::string before = readBytes(path);
    int asked = 0;
    // This one handler serves both Insert and Append, which is why three calls are counted with
    // only two handlers set. The EAbort reaches the caller, and the cursor stays in browse state.
    t.BeforeInsert = [&](TTable&) {
        ++asked;
        throw EAbort();
    };
    t.BeforeDelete = [&](TTable& c) {
        ++asked;
        EXPECT_EQ(c.RecNo(), 1) << "the record to delete is still current";
        throw EAbort();
    };
    EXPECT_THROW(t.Insert(), EAbort);
    EXPECT_THROW(t.Append(), EAbort);
    EXPECT_THROW(t.Delete(), EAbort);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(t.State(), dsBrowse);
    EXPECT_EQ(t.RecordCount(), 9);
    EXPECT_EQ(readBytes(path), before);
}

TEST_F(DbaseEditing, ValuesThatDoNotFitAreRefusedNotCut) {
    const auto& cp = torvek::CodePage::get(850);
    // Checks the premise of the first case: the refusal means something only if code page 850
    // really lacks the euro sign.
    ASSERT_FALSE(cp.fromUnicode(u'€').has_value());
    struct Case {
        const char16_t* field;
        const char16_t* text;
        const char* message;  // "" when accepted
        const char* stored;   // what reads back when accepted
    };
    // The minus sign takes a place of its own, so -99 fits the three characters of ALDUR and -100
    // does not. Numbers are rounded to the field's two decimals: 1234567,994 becomes 1234567,99,
    // and -0,001 becomes 0,00 without a sign. A date that does not exist is refused, not moved to
    // the next month.
    const Case cases[] = {
        {u"NAFN", u"Verð 5 €", "The character '€' cannot be stored in this table (code page 850)",
         ""},
        {u"NAFN", u"Ásgeir Þórðarson Eyþórsson", "",
         "Ásgeir Þórðarson Eyþ"},  // the cursor cuts text to size
        {u"ALDUR", u"1234",
         "The number 1234 does not fit field ALDUR (3 characters with 0 decimals)", ""},
        {u"ALDUR", u"-99", "", "-99"},
        {u"ALDUR", u"-100", "The number -100 does not fit field ALDUR", ""},
        {u"LAUN", u"12345678,999", "The number 12345678.999 does not fit field LAUN", ""},
        {u"LAUN", u"1234567,994", "", "1234567,99"},
        {u"LAUN", u"-0,001", "", "0,00"},
        {u"FAEDD", u"31.02.2020", "'31.02.2020' is not a valid value for field 'FAEDD'", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.text));
        t.Edit();
        try {
            set(c.field, c.text);
            // Reaching this line means that set() has accepted the value, so a case with a message
            // fails here even if Post() would refuse it later. Errors must come when the value is
            // entered.
            EXPECT_STREQ(c.message, "") << "accepted";
            t.Post();
            EXPECT_EQ(get(t, c.field), c.stored);
        } catch (const EDatabaseError& e) {
            EXPECT_NE(std::string(c.message), "") << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // The refused value leaves the cursor in edit state; cancelling brings it back to
            // browse so the next case can start with a fresh edit.
            t.Cancel();
        }
    }
    // Below the cursor nothing cuts: text longer than the field is refused.
    torvek::RecordEdit e;
    t.File()->blankRecord(e);
    try {
        // The same name that the cursor cut to 20 characters above is refused here. A caller that
        // uses the file directly has to cut text itself.
        t.File()->setValue(e, 0, Value::ofText(u"Ásgeir Þórðarson Eyþórsson"));
        FAIL() << "no error";
    } catch (const EDatabaseError& err) {
        EXPECT_STREQ(
            err.what(),
            "The text is too long for field NAFN: it takes 26 characters and the field holds 20");
    }
}

TEST_F(DbaseEditing, ReadOnlyTablesRefuseEveryChange) {
    t.Close();
    // The option is set while the table is closed, and the reopening applies it.
    t.SetOpenOptions(onFs(torvek::io::systemFileSystem(), true));
    t.Open();
    EXPECT_FALSE(t.CanModify());
    EXPECT_EQ(t.ReadOnlyReason(), "opened read-only");
    for (auto op : {&TTable::Edit, &TTable::Insert, &TTable::Append, &TTable::Delete}) {
        try {
            (t.*op)();
            FAIL() << "no error";
        } catch (const EDatabaseError& e) {
            EXPECT_STREQ(e.what(), "Table1: Cannot modify a read-only dataset (opened read-only)");
        }
    }
}

// Two cursors on one file, as the program's grid and shadow cursors are: the first
// writes, the second is read-only while it does and sees every change it makes.
TEST_F(DbaseEditing, ASecondCursorIsReadOnlyAndFollowsTheFirst) {
    TTable t2("Table2");
    t2.SetTableName(path);
    t2.Open();
    EXPECT_FALSE(t2.CanModify());
    // The lock does not tell cursors of the same process from other programs, so the message is
    // the same for both.
    EXPECT_EQ(t2.ReadOnlyReason(), "the table is in use by another program");
    EXPECT_THROW(t2.Edit(), EDatabaseError);

    t.Edit();
    set(u"NAFN", u"Fyrst breytt");
    t.Post();
    t2.Refresh();
    EXPECT_EQ(get(t2, u"NAFN"), "Fyrst breytt");

    t.Append();
    set(u"NAFN", u"Síðast");
    t.Post();
    // GotoCurrent() must pick up the change by itself: no Refresh() comes between the append and
    // this call.
    t2.GotoCurrent(t);
    EXPECT_EQ(t2.RecordCount(), 10);
    EXPECT_EQ(get(t2, u"NAFN"), "Síðast");
    EXPECT_EQ(t2.RecNo(), 11);

    t.First();
    t.Next();
    t.Delete();  // a deletion changes neither the count nor the size of the file
    // After the deletion t stands on the third record, and t2 follows it there. Watching only the
    // header's count or the file's size would miss this change and leave the deleted record in
    // view.
    t2.GotoCurrent(t);
    EXPECT_EQ(t2.RecordCount(), 9);
    EXPECT_EQ(get(t2, u"NAFN"), "Þórður Árnason");

    t.Close();
    t2.Close();
    TTable t3("Table3");
    t3.SetTableName(path);
    t3.Open();
    // The right to write is free again once the first cursor has closed, so a newly opened one
    // gets it.
    EXPECT_TRUE(t3.CanModify()) << t3.ReadOnlyReason();
    t3.Edit();
    t3.FieldByName(u"NAFN")->SetAsString(u"Þriðji");
    t3.Post();
    t3.Close();
    EXPECT_EQ(namesOnDisk().front(), "Þriðji");
    EXPECT_FALSE(fs::exists(path + "-journal")) << "the journal goes when the table closes";
}

// A program that ignores locks changed the file behind our back: its work is not written
// over; the table is read again instead.
TEST_F(DbaseEditing, AChangeByAnotherProgramIsNotOverwritten) {
    t.Edit();
    set(u"NAFN", u"Okkar breyting");
    {
        // The other program appends a copy of the first record: new count, new size.
        std::string b = readBytes(path);
        const std::string first = b.substr(0xE1, 0x3A);
        // The copy goes in at 225 + 10 * 58 = 805, just behind the tenth record and before the end
        // mark. Byte 4 is the low byte of the record count, and with 11 records the bytes above it
        // stay zero.
        b.insert(0xE1 + 10 * 0x3A, first);
        b[4] = 11;
        writeBytes(path, b);
    }
    try {
        t.Post();
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(),
                     "Table1: Another program changed the table after it was read; the table has "
                     "been read again "
                     "and this change was not made");
    }
    // The failed post keeps the edit open, so the caller has to cancel before starting again from
    // the table as it now is.
    EXPECT_EQ(t.State(), dsEdit);
    t.Cancel();
    EXPECT_EQ(t.RecordCount(), 10) << "the other program's record is there";
    EXPECT_EQ(namesOnDisk().back(), "Jón Jónsson");
    t.Edit();
    set(u"NAFN", u"Okkar breyting");
    t.Post();  // now that the table is read again, the change goes through
    EXPECT_EQ(namesOnDisk().front(), "Okkar breyting");
    EXPECT_EQ(namesOnDisk().size(), 10u);
}

}  // namespace
