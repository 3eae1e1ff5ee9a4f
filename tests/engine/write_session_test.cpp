// The rules around a change are the same for every format: a change cut off by a crash is
// undone at the next open and told of, a journal that cannot be played back never stops
// an open, a failed write leaves the table broken with one message, and a change over
// what another program wrote is refused with one message.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/formats/OpenTable.h"
#include "engine/io/FaultFileSystem.h"
#include "engine/io/Journal.h"
#include "engine/io/MemFileSystem.h"
#include "engine/io/WriteSession.h"
#include "engine/table/Errors.h"
#include "engine/table/TableFile.h"
#include "tests/engine/dbase_write_support.h"

using dbasewrite::fileBytes;
using dbasewrite::onFs;
using torvek::io::FaultFileSystem;
using torvek::io::MemFileSystem;
using torvek::io::OpKind;
using torvek::io::PowerCut;

namespace {

struct Format {
    const char* name;
    std::string source;  // the table on disk, copied into memory for each test
};

const Format kFormats[] = {
    {"dBASE", std::string(TORVEK_FIXTURES_DIR) + "/cursor/people.dbf"},
    {"Paradox", std::string(TORVEK_TABLES_DIR) + "/paradox/paradoxreader/PCL.DB"},
};

class WriteRules : public ::testing::TestWithParam<size_t> {
  protected:
    void SetUp() override {
        const std::string& src = kFormats[GetParam()].source;
        path_ = "/t/" + src.substr(src.find_last_of('/') + 1);
        load(mem_);
    }
    // A fresh file system holding the table as it is on disk.
    void load(MemFileSystem& mem) const {
        mem.Put(path_, fileBytes(kFormats[GetParam()].source));
        mem.SyncDir("/t");
    }
    std::vector<uint8_t> image() const { return mem_.Contents(path_); }
    static int textField(const torvek::TableFile& t) {
        for (size_t i = 0; i < t.fields().size(); ++i)
            if (t.fields()[i].type == ftString) return static_cast<int>(i);
        return -1;
    }
    // Changes the first text field of record 0.
    static void change(torvek::TableFile& t, const char16_t* text = u"Breytt") {
        const int field = textField(t);
        ASSERT_GE(field, 0);
        torvek::RecordEdit e;
        e.rec.resize(t.recordSize());
        t.readRecord(0, e.rec.data());
        t.setValue(e, field, torvek::Value::ofText(text));
        t.update(0, e);
    }
    static bool noted(const torvek::TableFile& t, const std::string& start) {
        for (const auto& n : t.info().notes)
            if (n.rfind(start, 0) == 0) return true;
        return false;
    }

    MemFileSystem mem_;
    std::string path_;
};

TEST_P(WriteRules, AChangeCutOffIsUndoneAtTheNextOpenAndTold) {
    const auto before = image();
    int undone = 0;
    for (int k = 1; k < 60; ++k) {
        SCOPED_TRACE("cut at change " + std::to_string(k));
        MemFileSystem mem;
        load(mem);
        FaultFileSystem fault(mem);
        bool finished = false;
        try {
            auto t = torvek::openTableFile(path_, onFs(fault));
            fault.CutPowerAt(k);
            change(*t);
            finished = true;
        } catch (const PowerCut&) {
        }
        if (finished) break;
        mem.Crash([](const std::string&, size_t) { return MemFileSystem::CrashFate::Applied; });
        // Whoever opens it first undoes it: a reader as well as a writer.
        const bool readOnly = k % 2 == 1;
        auto t = torvek::openTableFile(path_, onFs(mem, readOnly));
        if (noted(*t, "A change that was cut off was undone when the table was opened")) {
            ++undone;
            EXPECT_EQ(mem.Contents(path_), before);
        }
        EXPECT_FALSE(mem.Exists(path_ + "-journal"));
        EXPECT_EQ(t->info().readOnly, readOnly) << t->info().readOnlyReason;
    }
    EXPECT_GT(undone, 0) << "some cuts fall after the journal is complete";
}

// A journal whose checksums hold but which names a file outside the table's folder is not
// played back; the table opens as it is, read-only, and says why.
TEST_P(WriteRules, AJournalThatCannotBePlayedBackNeverStopsAnOpen) {
    std::vector<uint8_t> body;
    const std::string name = "../elsewhere.db";
    body.push_back(static_cast<uint8_t>(name.size()));
    body.push_back(0);
    body.insert(body.end(), name.begin(), name.end());
    body.resize(body.size() + 8, 0);  // the file's original size
    std::vector<uint8_t> head(32, 0);
    std::memcpy(head.data(), "TVKJRNL1", 8);
    head[8] = 1;  // one file, no entries
    head[16] = static_cast<uint8_t>(body.size());
    const uint32_t bodyCrc = torvek::io::crc32(body.data(), body.size());
    for (int i = 0; i < 4; ++i) head[24 + i] = static_cast<uint8_t>(bodyCrc >> (8 * i));
    const uint32_t headCrc = torvek::io::crc32(head.data(), 28);
    for (int i = 0; i < 4; ++i) head[28 + i] = static_cast<uint8_t>(headCrc >> (8 * i));
    head.insert(head.end(), body.begin(), body.end());
    mem_.Put(path_ + "-journal", head);
    const auto before = image();

    for (bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "for writing");
        std::unique_ptr<torvek::TableFile> t;
        ASSERT_NO_THROW(t = torvek::openTableFile(path_, onFs(mem_, readOnly)));
        EXPECT_TRUE(noted(*t, "A change that was cut off could not be undone: "));
        EXPECT_TRUE(t->info().readOnly);
        if (!readOnly) {
            EXPECT_EQ(t->info().readOnlyReason, "a change that was cut off could not be undone");
        }
        EXPECT_GT(t->recordCount(), 0u);
        EXPECT_EQ(image(), before);
        EXPECT_EQ(mem_.Contents(path_ + "-journal"), head) << "left for whoever can mend it";
    }
}

TEST_P(WriteRules, AFailedWriteBreaksTheTableWithOneMessage) {
    for (OpKind kind : {OpKind::Write, OpKind::Sync}) {
        MemFileSystem mem;
        load(mem);
        FaultFileSystem fault(mem);
        auto t = torvek::openTableFile(path_, onFs(fault));
        fault.FailAt(kind, 1, true);
        std::string message;
        try {
            change(*t);
        } catch (const torvek::io::Error& e) {
            message = e.what();
        }
        fault.Heal();
        ASSERT_NE(message.find("The table could not be changed ("), std::string::npos) << message;
        EXPECT_NE(message.find("); close it and open it again"), std::string::npos) << message;
        EXPECT_EQ(t->writeRefusal(), message);
        std::vector<uint8_t> rec(t->recordSize());
        try {
            t->readRecord(0, rec.data());
            ADD_FAILURE() << "a read after a failed write worked";
        } catch (const torvek::io::Error& e) {
            EXPECT_EQ(e.what(), message);
        }
        EXPECT_THROW(change(*t), torvek::io::Error);
    }
}

// A program that ignores locks wrote to the table: the change is refused, the table read
// again, and the same change then goes through.
TEST_P(WriteRules, AChangeOverAnotherProgramsWorkIsRefusedWithOneMessage) {
    auto t = torvek::openTableFile(path_, onFs(mem_));
    {
        auto other = mem_.Open(path_, true);
        const uint8_t zero = 0;
        other->Write(other->Size(), &zero, 1);
    }
    try {
        change(*t);
        ADD_FAILURE() << "the change was made";
    } catch (const torvek::io::Error& e) {
        EXPECT_STREQ(e.what(), torvek::io::WriteSession::kChangedByOthers);
    }
    EXPECT_EQ(t->writeRefusal(), "");
    change(*t, u"Aftur");
    t.reset();
    auto reread = torvek::openTableFile(path_, onFs(mem_, true));
    std::vector<uint8_t> rec(reread->recordSize());
    reread->readRecord(0, rec.data());
    EXPECT_EQ(reread->value(rec.data(), textField(*reread)).text, u"Aftur");
}

INSTANTIATE_TEST_SUITE_P(BothFormats, WriteRules, ::testing::Range<size_t>(0, 2),
                         [](const auto& info) { return std::string(kFormats[info.param].name); });

}  // namespace
