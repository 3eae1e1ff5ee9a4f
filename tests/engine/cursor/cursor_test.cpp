// The cursor layer over a small dBASE table written by Python's dbf library:
// 10 records, the 5th (Ásgeir) marked deleted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/codepage/CodePage.h"
#include "engine/cursor/TDataSource.h"
#include "engine/cursor/TTable.h"

using torvek::fromUtf8;
using torvek::toUtf8;

namespace {

const std::string kPeople = std::string(TORVEK_FIXTURES_DIR) + "/cursor/people.dbf";

// Every test gets a new fixture object, so filters, hooks and cursor position set in one test
// don't reach the next. Each starts unfiltered on record 1 of a table opened read-only.
class Cursor : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fixture is shared by every run: never open it for writing.
        torvek::OpenOptions ro;
        ro.readOnly = true;
        t.SetOpenOptions(ro);
        t.SetTableName(kPeople);
        t.Open();
    }
    std::string name() { return toUtf8(t.FieldByName(u"NAFN")->AsString()); }
    // Moves the cursor: it ends at Eof, so callers that care about position must set it again.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        // Reaching the last record with Next does not yet set Eof; only a further Next that finds
        // nothing does. That is why the last record is still collected here.
        for (t.First(); !t.Eof(); t.Next()) out.push_back(name());
        return out;
    }
    // The name given here becomes the prefix of the error messages the tests compare, as in
    // "Table1: Field 'NOPE' not found".
    TTable t{"Table1"};
};

TEST_F(Cursor, FieldsInTableOrderWithTypes) {
    ASSERT_EQ(t.FieldCount(), 6);
    const char* names[] = {"NAFN", "BAER", "ALDUR", "LAUN", "FAEDD", "VIRKUR"};
    TFieldType types[] = {ftString, ftString, ftInteger, ftFloat, ftDate, ftBoolean};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(toUtf8(t.Fields(i)->FieldName()), names[i]);
        EXPECT_EQ(t.Fields(i)->Index(), i);
        EXPECT_EQ(t.Fields(i)->DataType(), types[i]) << names[i];
    }
    // Field names are looked up without regard to case. FindField answers nullptr for an unknown
    // name, where FieldByName throws.
    EXPECT_EQ(t.FindField(u"laun"), t.Fields(3));
    EXPECT_EQ(t.FindField(u"NOPE"), nullptr);
    try {
        t.FieldByName(u"NOPE");
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Table1: Field 'NOPE' not found");
    }
}

TEST_F(Cursor, NavigationFlagsAndRecordNumbers) {
    EXPECT_TRUE(t.Bof());
    EXPECT_FALSE(t.Eof());
    EXPECT_EQ(t.RecNo(), 1);
    EXPECT_EQ(t.RecordCount(), 9);  // the deleted record is hidden

    t.Prior();  // at the beginning: nothing moves
    EXPECT_TRUE(t.Bof());
    EXPECT_EQ(t.RecNo(), 1);

    t.Next();
    EXPECT_FALSE(t.Bof());
    EXPECT_FALSE(t.Eof());
    t.Next();
    t.Next();
    EXPECT_EQ(t.RecNo(), 4);
    t.Next();  // skips the deleted 5th record: the physical number shows
    EXPECT_EQ(t.RecNo(), 6);
    EXPECT_EQ(name(), "Björk Einarsdóttir");

    // Unlike arriving by Next, Last sets Eof at once, although record 10 is current and readable.
    // Next then changes nothing, and Prior clears the flag while stepping to record 9.
    t.Last();
    EXPECT_TRUE(t.Eof());
    EXPECT_FALSE(t.Bof());
    EXPECT_EQ(t.RecNo(), 10);
    t.Next();
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(t.RecNo(), 10);
    t.Prior();
    EXPECT_FALSE(t.Eof());
    EXPECT_EQ(t.RecNo(), 9);

    // MoveBy returns the steps really taken, with their sign. From record 9 the visible records
    // before it are 8, 7, 6, 4, 3, 2 and 1, so a request for -100 yields -7.
    EXPECT_EQ(t.MoveBy(-100), -7);
    EXPECT_TRUE(t.Bof());
    EXPECT_EQ(t.RecNo(), 1);
}

TEST_F(Cursor, ValuesInIcelandicForms) {
    EXPECT_EQ(name(), "Jón Jónsson");
    EXPECT_EQ(toUtf8(t.FieldByName(u"BAER")->AsString()), "Reykjavík");
    // Text forms follow Icelandic habits: a decimal comma in numbers, day.month.year in dates, and
    // "Já" for a true boolean.
    EXPECT_EQ(toUtf8(t.FieldByName(u"LAUN")->AsString()), "450000,50");
    EXPECT_EQ(toUtf8(t.FieldByName(u"FAEDD")->DisplayText()), "17.05.1990");
    EXPECT_EQ(toUtf8(t.FieldByName(u"VIRKUR")->Text()), "Já");
    EXPECT_EQ(toUtf8(t.FieldByName(u"ALDUR")->AsString()), "34");
    // This record has no LAUN. A blank number reads as null with empty text, not as zero, while
    // ALDUR in the same record holds a value.
    ASSERT_TRUE(t.Locate(u"NAFN", u"jón karlsson", {}));
    EXPECT_TRUE(t.FieldByName(u"LAUN")->IsNull());
    EXPECT_EQ(t.FieldByName(u"LAUN")->AsString(), u"");
    EXPECT_FALSE(t.FieldByName(u"ALDUR")->IsNull());
}

TEST_F(Cursor, GetTextHookSeesWhichTextIsWanted) {
    TField* f = t.FieldByName(u"NAFN");
    std::vector<bool> calls;
    // The hook receives the ordinary text by reference and may replace it. The flag is true when
    // DisplayText asks and false when Text asks.
    f->OnGetText = [&](TField&, std::u16string& text, bool display) {
        calls.push_back(display);
        text = u"<" + text + u">";
    };
    EXPECT_EQ(toUtf8(f->DisplayText()), "<Jón Jónsson>");
    EXPECT_EQ(toUtf8(f->Text()), "<Jón Jónsson>");
    EXPECT_EQ(toUtf8(f->AsString()), "Jón Jónsson");
    // Three reads but two calls: AsString gives the field's own value and bypasses the hook, so
    // code that compares or stores values is not affected by decoration.
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
}

struct LocateCase {
    const char* field;
    const char* value;
    TLocateOptions opts;
    const char* expect;  // NAFN of the record found, nullptr for none
};

TEST_F(Cursor, Locate) {
    // Without options the whole value must match, case included. loPartialKey accepts a prefix and
    // loCaseInsensitive ignores case; they can be combined. Numbers and dates are given in the
    // same text forms the fields show, such as "530000,75".
    const LocateCase cases[] = {
        {"NAFN", "Jón Jónsson", {}, "Jón Jónsson"},
        {"NAFN", "JÓN JÓNSSON", {}, nullptr},
        {"NAFN", "JÓN JÓNSSON", {loCaseInsensitive}, "Jón Jónsson"},
        {"nafn", "jón k", {loPartialKey}, "jón karlsson"},
        {"NAFN", "JÓN K", {loPartialKey, loCaseInsensitive}, "jón karlsson"},
        {"NAFN", "Jónas", {}, nullptr},
        {"NAFN", "Jónas", {loPartialKey}, "Jónas Hallgrímsson"},
        {"NAFN", "Jón*", {}, nullptr},  // "*" is literal
        {"NAFN", "Jón*", {loPartialKey}, "Jón*stjarna"},
        {"NAFN", "Ásgeir Bjarnason", {}, nullptr},  // deleted
        {"BAER", "Ísafjörður", {}, "Ævar Þórsson"},
        {"ALDUR", "41", {}, "jón karlsson"},
        {"FAEDD", "16.09.1986", {}, "Jónas Hallgrímsson"},
        {"LAUN", "530000,75", {}, "Ævar Þórsson"},
        {"NAFN", "Ωmega", {}, nullptr},  // not in the code page
    };
    for (const auto& c : cases) {
        // Starting from the last record shows that Locate searches the whole view and not just
        // what follows the cursor: "Jón Jónsson" is record 1 and must still be found. It also
        // fixes the position that a failed search has to leave alone.
        t.Last();
        const int64_t before = t.RecNo();
        bool found = t.Locate(fromUtf8(c.field), fromUtf8(c.value), c.opts);
        EXPECT_EQ(found, c.expect != nullptr) << c.field << " " << c.value;
        if (c.expect)
            EXPECT_EQ(name(), c.expect) << c.value;
        else
            EXPECT_EQ(t.RecNo(), before) << "moved on no match: " << c.value;
    }
    try {
        // An unknown field is an error, not a failed search, so it throws instead of returning
        // false.
        t.Locate(u"NOPE", u"x", {});
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Table1: Field 'NOPE' not found");
    }
}

struct FilterCase {
    const char* expr;
    TFilterOptions opts;
    int count;
};

TEST_F(Cursor, FilterExpressions) {
    // A trailing * compares prefixes unless foNoPartialCompare makes it literal. "and" binds
    // tighter than "or": 'Reykjavík' or under 25 gives 3 records, 2 of them with VIRKUR true, so
    // grouping from the left with VIRKUR = 'F' would leave at most 1. The expected 2 needs the
    // "and" taken first. An empty value tests for blanks: 1 blank and 8 filled LAUN make up the 9
    // visible records.
    const FilterCase cases[] = {
        {"[NAFN] = 'Jón*'", {}, 3},
        {"[NAFN] = 'Jón*'", {foCaseInsensitive}, 4},
        {"[NAFN] = 'Jón*'", {foNoPartialCompare}, 0},
        {"[NAFN] = 'Jón*stjarna'", {foNoPartialCompare}, 1},
        {"[NAFN] <> 'Jón*'", {}, 6},
        {"[NAFN] = 'J*'", {}, 3},
        {"[NAFN] = '*'", {}, 0},  // one character: literal
        {"[nafn] = 'jón jónsson'", {foCaseInsensitive}, 1},
        {"[ALDUR] > '40'", {}, 3},
        {"[ALDUR] >= 45 and [VIRKUR] = 'T'", {}, 2},
        {"[BAER] = 'Reykjavík' or [ALDUR] < '25'", {}, 3},
        {"[BAER] = 'Reykjavík' or [ALDUR] < '25' and [VIRKUR] = 'F'", {}, 2},
        {"([BAER] = 'Reykjavík' or [ALDUR] < '25') and [VIRKUR] = 'Já'", {}, 2},
        {"[LAUN] = ''", {}, 1},
        {"[LAUN] <> ''", {}, 8},
        {"[LAUN] > '500000,5'", {}, 2},
        {"[LAUN] > '500000.5'", {}, 2},
        {"[FAEDD] < '01.01.1980'", {}, 2},
        {"[FAEDD] >= '1996-11-30'", {}, 3},
        {"[VIRKUR] = 'F'", {}, 2},
        {"[NAFN] > 'Ö'", {}, 1},  // Icelandic order: Þ < Æ < Ö
        {"[NAFN] < 'C'", {}, 1},
        {"[BAER] = 'Reykjavík' AND [NAFN] = 'Jón J*'", {}, 1},
    };
    for (const auto& c : cases) {
        // The filter is switched off while options and expression change, so the old expression is
        // never applied with the new options. Switching it on then builds the view once from the
        // finished pair.
        t.SetFiltered(false);
        t.SetFilterOptions(c.opts);
        t.SetFilter(fromUtf8(c.expr));
        t.SetFiltered(true);
        EXPECT_EQ(t.RecordCount(), c.count) << c.expr;
        if (c.count > 0) {
            EXPECT_TRUE(t.Bof()) << c.expr;
            // ViewIndex counts from zero within the filtered view, unlike RecNo, which is the
            // physical record number counted from 1.
            EXPECT_EQ(t.ViewIndex(), 0);
        }
    }
}

TEST_F(Cursor, BadFilterKeepsTheOldOne) {
    t.SetFilter(u"[ALDUR] > '40'");
    t.SetFiltered(true);
    ASSERT_EQ(t.RecordCount(), 3);
    // Besides broken syntax, values are checked against the field's type: 'abc' is no number and
    // 31 February is no date. An empty value is accepted with = and <>, but has no order, so < is
    // refused.
    const char* bad[] = {"[NAFN] = ",        "[NAFN] 'x'",   "[NAFN = 'x'",
                         "[ALDUR] > 'abc'",  "[NOPE] = 'x'", "[FAEDD] = '31.02.2000'",
                         "[NAFN] = 'x' and", "[LAUN] < ''",  "[NAFN] = 'x"};
    for (const char* b : bad) {
        // SetFilter must reject the text before it replaces anything: the old expression, the
        // Filtered flag and the three-record view all survive the exception.
        EXPECT_THROW(t.SetFilter(fromUtf8(b)), EDatabaseError) << b;
        EXPECT_EQ(toUtf8(t.Filter()), "[ALDUR] > '40'") << b;
        EXPECT_TRUE(t.Filtered());
        EXPECT_EQ(t.RecordCount(), 3) << b;
    }
    try {
        t.SetFilter(u"[NOPE] = 'x'");
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Table1: Field 'NOPE' not found");
    }
}

// Input that would recurse without end (found by fuzzing: thousands of "(") is refused with
// the limit named; filters up to the limits work.
TEST_F(Cursor, FilterNestingAndLengthAreBounded) {
    auto nested = [](int levels) {
        return std::string(static_cast<size_t>(levels), '(') + "[ALDUR] > '40'" +
               std::string(static_cast<size_t>(levels), ')');
    };
    // Builds exactly the given number of conditions. chain(3) is ALDUR > 40 and ALDUR > 40 or NAFN
    // = 'Ö'. The NAFN part adds no record, so a chain of any length selects the same three.
    auto chain = [](int conditions) {
        std::string s = "[ALDUR] > '40'";
        for (int i = 1; i < conditions; ++i)
            s += i % 2 ? " and [ALDUR] > '40'" : " or [NAFN] = 'Ö'";
        return s;
    };
    // Each limit is tried at its last accepted value and one above: 64 and 65 levels, 1024 and
    // 1025 conditions. The 50000 unclosed parentheses must be refused for their depth, before the
    // missing closing ones matter.
    struct Case {
        std::string expr;
        const char* refusal;  // nullptr: accepted, and it selects the three over 40
    } cases[] = {
        {nested(64), nullptr},
        {nested(65), "parentheses are nested more than 64 levels deep"},
        {std::string(50000, '('), "parentheses are nested more than 64 levels deep"},
        {chain(1024), nullptr},
        {chain(1025), "it holds more than 1024 conditions"},
        {chain(100000), "it holds more than 1024 conditions"},
    };
    for (const auto& c : cases) {
        t.SetFiltered(false);
        if (!c.refusal) {
            t.SetFilter(fromUtf8(c.expr));
            t.SetFiltered(true);
            EXPECT_EQ(t.RecordCount(), 3) << c.expr.size();
            continue;
        }
        try {
            // The filter is off here, yet the refusal is expected from SetFilter itself:
            // expressions are parsed when set, not when switched on.
            t.SetFilter(fromUtf8(c.expr));
            // ADD_FAILURE records the failure without leaving the function, so the remaining cases
            // still run.
            ADD_FAILURE() << "accepted " << c.expr.size() << " bytes";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Table1: Filter expression incorrectly formed: ") + c.refusal);
        }
    }
}

TEST_F(Cursor, FilterOutlivesCloseAndNavigationStaysInside) {
    t.SetFilter(u"[BAER] = 'Reykjavík'");
    t.SetFiltered(true);
    EXPECT_EQ(names(), (std::vector<std::string>{"Jón Jónsson", "Jón*stjarna"}));
    // Close drops the open table but keeps the expression and the Filtered flag, and Open applies
    // them again: 2 records, not 9.
    t.Close();
    EXPECT_TRUE(t.Filtered());
    t.Open();
    EXPECT_EQ(t.RecordCount(), 2);
    t.First();
    EXPECT_TRUE(t.FindNext());
    EXPECT_EQ(name(), "Jón*stjarna");
    // At the edge of the view FindNext and FindPrior return false and leave the current record in
    // place, which the names read afterwards confirm.
    EXPECT_FALSE(t.FindNext());
    EXPECT_EQ(name(), "Jón*stjarna");
    EXPECT_TRUE(t.FindPrior());
    EXPECT_FALSE(t.FindPrior());
    EXPECT_EQ(name(), "Jón Jónsson");
    t.SetFiltered(false);
    EXPECT_EQ(t.RecordCount(), 9);
}

TEST_F(Cursor, BookmarksAndGotoCurrent) {
    t.Locate(u"NAFN", u"Örn Pálsson", {});
    TBookmark b = t.GetBookmark();
    t.First();
    t.GotoBookmark(TBookmark{});  // empty: no effect
    EXPECT_EQ(t.RecNo(), 1);
    t.GotoBookmark(b);
    EXPECT_EQ(name(), "Örn Pálsson");

    TTable shadow("Table2");
    shadow.SetTableName(kPeople);
    shadow.Open();
    t.SetFilter(u"[VIRKUR] = 'F'");
    t.SetFiltered(true);
    t.Last();
    // GotoCurrent brings shadow to the record t stands on, though only t is filtered. The record
    // numbers agree because a filter does not renumber records.
    shadow.GotoCurrent(t);
    EXPECT_EQ(toUtf8(shadow.FieldByName(u"NAFN")->AsString()), "Örn Pálsson");
    EXPECT_EQ(shadow.RecNo(), t.RecNo());

    // A bookmark to a record the filter hides cannot be reached.
    shadow.First();
    // Record 1 has VIRKUR true, so the filter on 'F' hides it from t. The unfiltered shadow can
    // stand on it and supply the bookmark.
    EXPECT_THROW(t.GotoBookmark(shadow.GetBookmark()), EDatabaseError);
}

TEST_F(Cursor, NotificationsAndDisableControls) {
    TDataSource ds;
    ds.SetDataSet(&t);
    std::vector<TDataEvent> a, b;
    int idA = ds.AddObserver([&](TDataEvent e, TField*) { a.push_back(e); });
    ds.AddObserver([&](TDataEvent e, TField*) { b.push_back(e); });
    int changes = 0;
    ds.OnDataChange = [&](TDataSource&, TField*) { ++changes; };

    t.Next();
    EXPECT_EQ(a, (std::vector<TDataEvent>{deDataSetScroll}));
    EXPECT_EQ(b, a);
    EXPECT_EQ(changes, 1);

    a.clear();
    // DisableControls nests: two calls need two EnableControls, and the first of those still
    // reports nothing. The moves and filter changes made meanwhile arrive as a single
    // deDataSetChange when the last one is undone.
    t.DisableControls();
    t.DisableControls();
    t.Next();
    t.Last();
    t.SetFilter(u"[ALDUR] > '40'");
    t.SetFiltered(true);
    t.EnableControls();
    EXPECT_TRUE(a.empty());
    t.EnableControls();
    EXPECT_EQ(a, (std::vector<TDataEvent>{deDataSetChange}));

    // Removal goes by the id AddObserver returned and leaves the other observer connected.
    ds.RemoveObserver(idA);
    a.clear();
    b.clear();
    t.Next();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.size(), 1u);
}

TEST_F(Cursor, RandomAccessDoesNotMoveTheCursor) {
    TDataSource ds;
    ds.SetDataSet(&t);
    int events = 0;
    ds.AddObserver([&](TDataEvent, TField*) { ++events; });
    t.Next();
    events = 0;
    std::string seen;
    // The argument is a zero-based place in the view. Places 0 to 3 are records 1 to 4 and the
    // deleted 5th is skipped, so place 6 is record 8. Fields read that record only during the
    // callback; afterwards record 2 is current again and no event was sent.
    t.WithRecordAt(6, [&] { seen = name(); });
    EXPECT_EQ(seen, "Ævar Þórsson");
    EXPECT_EQ(name(), "Guðrún Ólafsdóttir");
    EXPECT_EQ(t.RecNo(), 2);
    EXPECT_EQ(events, 0);
    // Nine visible records give places 0 to 8, so 9 is the first one out of range.
    EXPECT_THROW(t.WithRecordAt(9, [] {}), EDatabaseError);
}

TEST_F(Cursor, ChangesAreRefusedWhileTheTableCannotBeModified) {
    EXPECT_FALSE(t.CanModify());
    int vetoAsked = 0;
    t.BeforeInsert = [&](TTable&) { ++vetoAsked; };
    for (auto op : {&TTable::Edit, &TTable::Insert, &TTable::Append, &TTable::Delete}) {
        try {
            (t.*op)();
            FAIL() << "no error";
        } catch (const EDatabaseError& e) {
            EXPECT_STREQ(e.what(), "Table1: Cannot modify a read-only dataset (opened read-only)");
        }
    }
    // The read-only check comes before the event, so BeforeInsert is not asked about a change that
    // cannot happen.
    EXPECT_EQ(vetoAsked, 0);
    EXPECT_EQ(t.State(), dsBrowse);

    t.SetFilter(u"[ALDUR] > '1000'");
    t.SetFiltered(true);
    try {
        // The table is both read-only and, through the filter, empty. The message shows that
        // Delete checks for emptiness first.
        t.Delete();
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Table1: Cannot perform this operation on an empty dataset");
    }
    // An empty view is at its beginning and its end at once, and RecNo is -1 because there is no
    // current record.
    EXPECT_TRUE(t.Bof() && t.Eof());
    EXPECT_EQ(t.RecNo(), -1);
}

TEST(CursorOpen, ErrorsCarryTheCursorName) {
    TTable t("Table1");
    t.SetTableName("/nonexistent/folder/x.dbf");
    try {
        t.Open();
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        std::string m = e.what();
        // Searching backwards from position 0 can match only at the very start, so this checks the
        // prefix. Of the rest of the message only the path is required.
        EXPECT_EQ(m.rfind("Table1: ", 0), 0u) << m;
        EXPECT_NE(m.find("/nonexistent/folder/x.dbf"), std::string::npos) << m;
    }
    EXPECT_FALSE(t.Active());
    EXPECT_THROW(t.RecordCount(), EDatabaseError);
    t.Close();  // closing a closed cursor does nothing
}

}  // namespace
