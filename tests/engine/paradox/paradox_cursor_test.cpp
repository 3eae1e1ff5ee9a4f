// Paradox tables through the cursor the program uses: the table name chooses the reader by
// extension, navigation and record numbers follow table order, and grid cells show every
// Paradox type in Icelandic conventions (values checked against pxlib's reading of the
// same records in paradox_oracle_test.cpp).
#include <gtest/gtest.h>

#include "engine/codepage/CodePage.h"
#include "engine/cursor/TTable.h"
#include "tests/engine/support/paradox_support.h"

using namespace pxtest;
using torvek::toUtf8;

namespace {

TEST(ParadoxCursor, NavigatesInTableOrder) {
    // Nothing is read until Open; the test then relies on the cursor already standing on the first
    // record, as RecNo 1, with no call to First.
    TTable t("Table1");
    t.SetTableName(corpus("paradox/paradoxdriver-db/ORDERS.DB"));
    t.Open();
    EXPECT_EQ(t.RecordCount(), 224);
    EXPECT_EQ(t.Info().keyFields, 1);
    EXPECT_EQ(t.RecNo(), 1);
    EXPECT_EQ(toUtf8(t.FieldByName(u"Order No")->DisplayText()), "1001");
    // DisplayText gives the form a grid shows, day.month.year here and a decimal comma below,
    // while AsString further down gives the customer number as plain digits.
    EXPECT_EQ(toUtf8(t.FieldByName(u"Sale Date")->DisplayText()), "03.04.1988");
    EXPECT_EQ(toUtf8(t.FieldByName(u"Total Invoice")->DisplayText()), "7320,00");
    t.Next();
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_EQ(toUtf8(t.FieldByName(u"Customer No")->AsString()), "1231");
    t.Last();
    EXPECT_EQ(t.RecNo(), 224);
    // Last sets Eof while the cursor stands on record 224, so a loop that waits for Eof needs no
    // further Next after it.
    EXPECT_TRUE(t.Eof());
}

TEST(ParadoxCursor, AnyCaseOfTheExtensionIsParadox) {
    TempDir dir;
    const std::string copy = dir.copyTable(corpus("paradox/paradoxdriver-fields/long.db"));
    // The mixed case matters: a reader that compared only with ".db" and ".DB" would miss this
    // name. The rename is done on a copy, so the corpus keeps its own file.
    const std::string renamed = (dir.path() / "Long.Db").string();
    fs::rename(copy, renamed);
    TTable t("Table1");
    t.SetTableName(renamed);
    t.Open();
    EXPECT_EQ(t.Info().format, "Paradox");
    EXPECT_EQ(t.RecordCount(), 3);
}

// One expected grid cell: the table's path below the corpus's paradox directory, the record's
// position counted from 0 (RecNo counts from 1), the field name, and the shown text in UTF-8.
struct Cell {
    const char* table;
    int pos;
    const char* field;
    const char* text;
};

// An empty text means a blank value shows nothing, not a zero time or number. Decimals follow the
// field rather than the value: in the first record of bcd.db, A shows 1,23 and B shows 1. Pictures
// and formatted memos show their kind and size in bytes instead of content, and cut text or bytes
// end in an ellipsis.
const Cell kCells[] = {
    {"paradoxdriver-fields/time.db", 0, "Time", "01:00:01"},
    {"paradoxdriver-fields/time.db", 1, "Time", ""},
    {"paradoxdriver-fields/timestamp.db", 1, "Timestamp", "01.02.2020 01:00:01"},
    {"paradoxdriver-fields/timestamp.db", 0, "Timestamp", ""},
    {"paradoxdriver-fields/date5.db", 0, "DATE", "01.01.2018"},
    {"paradoxdriver-fields/logical.db", 0, "BOOL", "Já"},
    {"paradoxdriver-fields/logical.db", 1, "BOOL", "Nei"},
    {"paradoxdriver-fields/bcd.db", 0, "A", "1,23"},
    {"paradoxdriver-fields/bcd.db", 1, "A", "-1,23"},
    {"paradoxdriver-fields/bcd.db", 2, "A", "0,00"},
    {"paradoxdriver-fields/bcd.db", 0, "B", "1"},
    {"paradoxdriver-fields/bcd.db", 0, "C", "0,12299999999999999800000000000000"},
    {"paradoxdriver-db/DECIMAL.DB", 0, "DECIMAL", "-200"},
    {"paradoxdriver-db/GENERAL.DB", 1, "MONEYS", "150,00"},
    {"paradoxdriver-mtdemo/FILMS.DB", 0, "# in Stock", "15"},
    {"paradoxdriver-fields/long.db", 2, "LONG", ""},
    {"paradoxdriver-fields/bytes.db", 0, "BYTES",
     "31 00 32 00 33 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 …"},
    {"paradoxdriver-fields/graphic240.db", 0, "Graph", "(Mynd, 20078 bæti)"},
    {"paradoxdriver-fields/fmemo.db", 0, "FMEMO", "(Sniðinn texti, 169 bæti)"},
    {"paradoxdriver-fields/memo.db", 1, "MEMO", "01234567890"},
    {"paradoxdriver-db/CUSTOMER.DB", 0, "Comments", "Small comment (less 100 symbols)"},
    {"paradoxdriver-db/CUSTOMER.DB", 5, "Comments", ""},
    // A long first line is cut at 200 characters.
    {"rparadox/biolife.db", 0, "Notes",
     "Also known as the big spotted triggerfish.  Inhabits outer reef areas and feeds upon "
     "crustaceans "
     "and mollusks by crushing them with powerful teeth.  They are voracious eaters, and divers "
     "report "
     "seeing…"},
};

TEST(ParadoxCursor, GridCellsInIcelandicConventions) {
    for (const auto& c : kCells) {
        SCOPED_TRACE(std::string(c.table) + " " + c.field + " " + std::to_string(c.pos));
        // A new table for every row, so no cursor position or open file carries over from the row
        // before.
        TTable t("Table1");
        t.SetTableName(corpus(std::string("paradox/") + c.table));
        t.Open();
        std::string shown;
        // The field is read inside the callback, while the record at c.pos is the one it speaks
        // for; only the text is carried out, to be compared afterwards.
        t.WithRecordAt(c.pos, [&] {
            shown = toUtf8(t.FieldByName(torvek::fromUtf8(c.field))->DisplayText());
        });
        EXPECT_EQ(shown, c.text);
    }
}

TEST(ParadoxCursor, MemoTextInFullThroughAsString) {
    TTable t("Table1");
    t.SetTableName(corpus("paradox/paradoxdriver-fields/memo.db"));
    t.Open();
    const std::u16string memo = t.FieldByName(u"MEMO")->AsString();
    // The size counts UTF-16 units. At 555 it is well past the 200 characters where a grid cell is
    // cut, so AsString must not go through the display form.
    EXPECT_EQ(memo.size(), 555u);
    EXPECT_EQ(memo.substr(0, 11), u"01234567890");
}

}  // namespace

// A cursor in the order of a secondary index: "iC" holds City descending, ignoring case,
// then the key. The view follows the index through a filter and through changes, the
// cursor staying on its record; an index that is not there leaves the order as it was.
TEST(ParadoxCursor, FollowsTheOrderOfASecondaryIndex) {
    // The edits, the append and the delete below are written to disk, so the test works on a copy.
    TempDir dir;
    const std::string path =
        dir.copyTable(corpus("paradox/delphi-database-samples/SearchIndex.db"));
    TTable t("Table1");
    t.SetTableName(path);
    // The name is set before Open and in another case than the index's own "iC". It is matched
    // without regard to case, and IndexName later gives it back as typed here.
    t.SetIndexName("ic");
    t.Open();
    // Lists the Count values in view order, which identify the records. Returning true keeps the
    // walk going, and the walk must leave the cursor where it was, since current() is compared
    // right after it.
    auto order = [&] {
        std::string out;
        t.ForEachInView([&] {
            out += toUtf8(t.FieldByName(u"Count")->AsString()) + " ";
            return true;
        });
        return out;
    };
    auto current = [&] { return toUtf8(t.FieldByName(u"Count")->AsString()); };
    const std::vector<std::string> names = t.IndexNames();
    EXPECT_EQ(names, (std::vector<std::string>{"iD", "iC", "iN", "iCD"}));
    EXPECT_EQ(order(), "6 3 1 5 2 4 ");  // Volgograd Tver Moscow Moscow Gomel Dmitrov
    EXPECT_EQ(current(), "6");
    t.Last();
    EXPECT_EQ(current(), "4");
    // RecNo is the place in the index order: the record with Count 4 is sixth here, though fourth
    // in table order.
    EXPECT_EQ(t.RecNo(), 6);

    // The filter narrows the view without changing its order, so the two Moscow records stay as 1
    // then 5.
    t.SetFilterState(u"[City] = 'Moscow'", {}, true);
    EXPECT_EQ(order(), "1 5 ");
    // Switched off before Locate, because Egor's record is the one in Gomel and the filter would
    // hide it.
    t.SetFiltered(false);

    ASSERT_TRUE(t.Locate(u"Name", u"Egor", {}));
    EXPECT_EQ(t.RecNo(), 5);
    t.Edit();
    t.FieldByName(u"City")->SetAsString(u"Akureyri");
    t.Post();
    // Akureyri sorts below Dmitrov, so in descending order record 2 moves from fifth place to
    // last, and the cursor moves with it to RecNo 6.
    EXPECT_EQ(order(), "6 3 1 5 4 2 ");
    EXPECT_EQ(current(), "2");
    EXPECT_EQ(t.RecNo(), 6);

    t.Append();
    t.FieldByName(u"Name")->SetAsString(u"Jón");
    t.FieldByName(u"City")->SetAsString(u"zagreb");
    t.Post();
    // In descending order zagreb comes before Volgograd, so the appended record is first in the
    // view although it is last in the table.
    EXPECT_EQ(order(), "7 6 3 1 5 4 2 ");
    EXPECT_EQ(current(), "7");

    t.First();
    t.Next();
    EXPECT_EQ(current(), "6");
    t.Delete();
    EXPECT_EQ(order(), "7 3 1 5 4 2 ");
    // After a delete the cursor takes the next record in index order, which is 3; in table order
    // it would have been 7.
    EXPECT_EQ(current(), "3");

    // The refused name must leave both the index name and the order untouched, which the next two
    // checks confirm.
    EXPECT_THROW(t.SetIndexName("nope"), EDatabaseError);
    EXPECT_EQ(t.IndexName(), "ic");
    EXPECT_EQ(order(), "7 3 1 5 4 2 ");

    t.SetIndexName("");
    EXPECT_EQ(order(), "1 2 3 4 5 7 ");
    EXPECT_EQ(current(), "3");
    // An empty name returns to table order. The cursor keeps its record, but its number changes:
    // Count 3 was second by the index and is third here.
    EXPECT_EQ(t.RecNo(), 3);
}
