// What the format throws reaches the cursor's caller as the cursor's own error, at every
// entry point that calls into the format: damaged copies of real tables (a Paradox block
// chain broken past the blocks an open walks, a memo pointing at no blob) and a dBASE table
// whose reads fail once it is open. The message is the cursor's name once, then the
// format's; the kind is the format's.
#include <gtest/gtest.h>

#include <functional>

#include "engine/cursor/TTable.h"
#include "engine/io/FaultFileSystem.h"
#include "engine/table/Errors.h"
#include "tests/engine/support/paradox_support.h"

using namespace pxtest;
using torvek::io::ErrorKind;

namespace {

// A cursor "Table1" open on a damaged table; the folder and file system outlive it.
struct Damaged {
    TempDir dir;
    std::unique_ptr<torvek::io::FaultFileSystem> faults;
    TTable t{"Table1"};
    std::string table;  // the damaged file

    void open(const std::string& path, bool readOnly) {
        torvek::OpenOptions o;
        o.readOnly = readOnly;
        if (faults) o.fs = faults.get();
        t.SetOpenOptions(o);
        t.SetTableName(path);
        t.Open();
    }
};

enum class Setup {
    // delphi-electro-store/BDESDD.DB: 551 records in 38 blocks of 2 KiB, 15 to a block (11 in
    // chain places 16 and 17). Block 23, the 21st of the chain, says it holds 5 bytes of
    // records: the first 292 records read, the rest do not. Keyed, with a memo field.
    BrokenChain,
    // paradoxdriver-fields/memo.db: the first record's memo names offset 0x1100 of memo.mb,
    // which is no blob block. Fields Id (autoincrement, the key) and MEMO.
    BrokenMemo,
    // X-Sharp orderdetails.dbf: 2155 records; every read fails once the table is open.
    FailingReads,
};

std::unique_ptr<Damaged> make(Setup s) {
    auto d = std::make_unique<Damaged>();
    switch (s) {
        case Setup::BrokenChain: {
            const std::string db =
                d->dir.copyTable(corpus("paradox/delphi-electro-store/BDESDD.DB"));
            patchByte(db, 0x800 + 22 * 0x800 + 4, 0x05);
            patchByte(db, 0x800 + 22 * 0x800 + 5, 0x00);
            d->table = db;
            d->open(db, false);
            break;
        }
        case Setup::BrokenMemo: {
            const std::string db = d->dir.copyTable(corpus("paradox/paradoxdriver-fields/memo.db"));
            patchByte(db, 0x8FB, 0x11);
            d->table = db;
            d->open(db, false);
            break;
        }
        case Setup::FailingReads: {
            d->faults =
                std::make_unique<torvek::io::FaultFileSystem>(torvek::io::systemFileSystem());
            d->table = corpus(
                "dbase/X-Sharp-XSharpPublic/src__Runtime__XSharp.VFP__TestData/orderdetails.dbf");
            d->open(d->table, true);
            d->faults->FailAt(torvek::io::OpKind::Read, 1, true);
            break;
        }
    }
    return d;
}

bool never(std::u16string_view) { return false; }

struct Case {
    const char* entry;
    Setup setup;
    std::function<void(TTable&)> call;
    const char* message;  // the format's words, after the cursor's name
    ErrorKind kind;
};

const char* const kChain = "block 23 gives an invalid amount of data (5)";
const char* const kMemo = "points at offset 4352, which is not a blob block";
const char* const kRead = "Input/output error";

const Case kCases[] = {
    // Moving and reading records.
    {"Last", Setup::BrokenChain, [](TTable& t) { t.Last(); }, kChain, ErrorKind::Corrupt},
    {"MoveBy", Setup::BrokenChain, [](TTable& t) { t.MoveBy(400); }, kChain, ErrorKind::Corrupt},
    {"MoveToViewIndex", Setup::BrokenChain, [](TTable& t) { t.MoveToViewIndex(400); }, kChain,
     ErrorKind::Corrupt},
    {"WithRecordAt", Setup::BrokenChain, [](TTable& t) { t.WithRecordAt(400, [] {}); }, kChain,
     ErrorKind::Corrupt},
    {"MoveBy", Setup::FailingReads, [](TTable& t) { t.MoveBy(1500); }, kRead, ErrorKind::IO},
    {"field value", Setup::BrokenMemo, [](TTable& t) { t.FieldByName(u"MEMO")->AsString(); }, kMemo,
     ErrorKind::Corrupt},
    // Scans.
    {"ForEachInView", Setup::BrokenChain, [](TTable& t) { t.ForEachInView([] { return true; }); },
     kChain, ErrorKind::Corrupt},
    {"ForEachInView reading a field", Setup::BrokenMemo,
     [](TTable& t) {
         t.ForEachInView([&] {
             t.FieldByName(u"MEMO")->AsString();
             return true;
         });
     },
     kMemo, ErrorKind::Corrupt},
    {"Locate", Setup::BrokenChain, [](TTable& t) { t.Locate(u"NAME", u"no such name", {}); },
     kChain, ErrorKind::Corrupt},
    {"Locate in a memo", Setup::BrokenMemo, [](TTable& t) { t.Locate(u"MEMO", u"no such", {}); },
     kMemo, ErrorKind::Corrupt},
    {"Locate", Setup::FailingReads, [](TTable& t) { t.Locate(u"QUANTITY", u"-1", {}); }, kRead,
     ErrorKind::IO},
    {"FindText", Setup::BrokenChain, [](TTable& t) { t.FindText(2, true, never); }, kChain,
     ErrorKind::Corrupt},
    {"FindText in a memo", Setup::BrokenMemo,
     [](TTable& t) {
         t.Last();
         t.FindText(1, false, never);
     },
     kMemo, ErrorKind::Corrupt},
    {"SetFilter", Setup::BrokenChain,
     [](TTable& t) {
         t.SetFilter(u"[NAME] = 'no such name'");
         t.SetFiltered(true);
     },
     kChain, ErrorKind::Corrupt},
    {"Open with a filter", Setup::BrokenChain,
     [](TTable& t) {
         t.Close();
         t.SetFilter(u"[NAME] = 'no such name'");
         t.SetFiltered(true);
         t.Open();
     },
     kChain, ErrorKind::Corrupt},
    {"SetIndexName", Setup::BrokenChain,
     [](TTable& t) {
         const auto names = t.IndexNames();
         ASSERT_FALSE(names.empty());
         t.SetIndexName(names.front());
     },
     kChain, ErrorKind::Corrupt},
    // Settling the count.
    {"SettleRecordCount", Setup::BrokenChain, [](TTable& t) { t.SettleRecordCount(); }, kChain,
     ErrorKind::Corrupt},
    {"SettleRecordCount", Setup::FailingReads, [](TTable& t) { t.SettleRecordCount(); }, kRead,
     ErrorKind::IO},
    {"SettleRecordCountStep", Setup::FailingReads,
     [](TTable& t) {
         while (!t.SettleRecordCountStep()) {
         }
     },
     kRead, ErrorKind::IO},
    {"RecordCount", Setup::FailingReads, [](TTable& t) { t.RecordCount(); }, kRead, ErrorKind::IO},
    // Changing records.
    {"SetFieldText", Setup::BrokenMemo,
     [](TTable& t) {
         t.Edit();
         t.FieldByName(u"Id")->SetAsString(u"7");
     },
     "Field 'Id' is numbered by the table and cannot be changed", ErrorKind::Refused},
    {"Post", Setup::BrokenChain,
     [](TTable& t) {
         t.Append();
         t.FieldByName(u"OBJID")->SetAsString(u"999999");
         t.Post();
     },
     kChain, ErrorKind::Corrupt},
    {"Delete", Setup::BrokenChain, [](TTable& t) { t.Delete(); }, kChain, ErrorKind::Corrupt},
};

}  // namespace

TEST(CursorFormatErrors, EveryEntryPointGivesTheCursorsError) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.entry);
        auto d = make(c.setup);
        ASSERT_TRUE(d->t.Active());
        try {
            c.call(d->t);
            ADD_FAILURE() << "no error";
        } catch (const torvek::io::Error& e) {
            const std::string msg = e.what();
            EXPECT_NE(dynamic_cast<const EDatabaseError*>(&e), nullptr) << msg;
            EXPECT_EQ(msg.rfind("Table1: ", 0), 0u) << msg;
            EXPECT_EQ(msg.find("Table1: ", 1), std::string::npos) << "named twice: " << msg;
            EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
            EXPECT_EQ(e.kind(), c.kind) << msg;
        }
    }
}

// What a caller's own function throws inside a scan reaches it as it was thrown; the
// cursor adds its name only to what the format throws.
TEST(CursorFormatErrors, WhatTheCallerThrowsIsItsOwn) {
    const std::vector<std::pair<const char*, std::function<void(TTable&)>>> calls = {
        {"ForEachInView",
         [](TTable& t) { t.ForEachInView([]() -> bool { throw EDatabaseError("mine"); }); }},
        {"FindText",
         [](TTable& t) {
             t.FindText(1, true, [](std::u16string_view) -> bool { throw EDatabaseError("mine"); });
         }},
    };
    for (const auto& [entry, call] : calls) {
        SCOPED_TRACE(entry);
        TTable t("Table1");
        t.SetTableName(corpus("paradox/paradoxdriver-db/ORDERS.DB"));
        t.Open();
        try {
            call(t);
            ADD_FAILURE() << "no error";
        } catch (const EDatabaseError& e) {
            EXPECT_STREQ(e.what(), "mine");
        }
    }
}
