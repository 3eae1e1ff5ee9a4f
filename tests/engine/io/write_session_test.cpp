// The rules around a change are the same for every format: a change cut off by a crash is
// undone at the next open and told of, or shown undone when the journal cannot be played
// back on disk; a journal that cannot be read stops the open; a failed write leaves the
// table broken with one message, and a change over what another program wrote is refused
// with one message.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "engine/formats/OpenTable.h"
#include "engine/io/FaultFileSystem.h"
#include "engine/io/Journal.h"
#include "engine/io/MemFileSystem.h"
#include "engine/io/WriteSession.h"
#include "engine/table/Errors.h"
#include "engine/table/TableFile.h"
#include "tests/engine/support/dbase_write_support.h"
#include "tests/support/TempDir.h"

using dbasewrite::fileBytes;
using dbasewrite::onFs;
using torvek::io::FaultFileSystem;
using torvek::io::MemFileSystem;
using torvek::io::OpKind;
using torvek::io::PowerCut;
using torvek::io::systemFileSystem;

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
// played back, and nothing else says what the files held before the change: the open is
// refused with a message that says why, and the journal is left for whoever can mend it.
TEST_P(WriteRules, AJournalThatCannotBeReadStopsTheOpen) {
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
        try {
            torvek::openTableFile(path_, onFs(mem_, readOnly));
            ADD_FAILURE() << "the table was opened";
        } catch (const torvek::io::Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      path_ +
                          ": a change to the table was cut off, and its journal cannot be read (" +
                          path_ +
                          "-journal: the journal names a file outside its folder); the table is "
                          "not opened, as its files may hold half of that change");
        }
        EXPECT_EQ(image(), before);
        EXPECT_EQ(mem_.Contents(path_ + "-journal"), head) << "left for whoever can mend it";
    }
}

// --- a journal that cannot be played back on disk, with real files --------------------

namespace {

namespace stdfs = std::filesystem;
using Folder = std::map<std::string, std::vector<uint8_t>>;  // file name -> bytes

Folder folderOf(const testsupport::TempDir& dir) {
    Folder f;
    for (const auto& e : stdfs::directory_iterator(dir.path()))
        if (e.is_regular_file()) f[e.path().filename().string()] = fileBytes(e.path().string());
    return f;
}

void fillFolder(const testsupport::TempDir& dir, const Folder& files) {
    for (const auto& [name, bytes] : files)
        dir.write(name, std::string(bytes.begin(), bytes.end()));
}

// Every record as the table shows it, raw.
std::vector<std::vector<uint8_t>> recordsOf(torvek::TableFile& t) {
    std::vector<std::vector<uint8_t>> out(t.recordCount());
    for (uint32_t i = 0; i < out.size(); ++i) {
        out[i].resize(t.recordSize());
        t.readRecord(i, out[i].data());
    }
    return out;
}

void allowWriting(const std::string& path, bool allow) {
    stdfs::permissions(
        path, stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write,
        allow ? stdfs::perm_options::add : stdfs::perm_options::remove);
}

}  // namespace

// A change cut off at every step on real files; each folder in which the table's files hold
// the change in part or whole while its journal is not yet cleared is kept. Then for
// each way the journal can be left unplayable, the table opened read-only and for writing
// shows exactly the records it had before the change, says so, and writes nothing; or,
// where the journal itself cannot be read, the open is refused with a message saying so.
TEST_P(WriteRules, AJournalThatCannotBePlayedBackOnDiskIsShownPlayedBack) {
    const std::string source = kFormats[GetParam()].source;
    const std::string name = source.substr(source.find_last_of('/') + 1);
    Folder original;
    std::vector<std::vector<uint8_t>> records;
    {
        testsupport::TempDir dir;
        auto t = torvek::openTableFile(dir.copyTable(source), onFs(systemFileSystem(), true));
        records = recordsOf(*t);
        original = folderOf(dir);
    }
    std::vector<Folder> torn;
    for (int k = 1; k < 60; ++k) {
        testsupport::TempDir dir;
        const std::string path = dir.copyTable(source);
        FaultFileSystem fault(systemFileSystem());
        bool finished = false;
        try {
            auto t = torvek::openTableFile(path, onFs(fault));
            fault.CutPowerAt(k);
            change(*t);
            finished = true;
        } catch (const PowerCut&) {
        }
        if (finished) break;
        Folder after = folderOf(dir);
        Folder files = after;
        files.erase(name + "-journal");
        // Written to, and the journal not yet cleared: the next open undoes the change.
        const auto& journal = after[name + "-journal"];
        if (files != original && journal.size() > 8 &&
            std::memcmp(journal.data(), "TVKJRNL1", 8) == 0)
            torn.push_back(std::move(after));
    }
    ASSERT_FALSE(torn.empty()) << "some cuts fall between the table's writes and their end";

    enum class Shown { PlayedBack, Refused };
    struct Case {
        const char* how;
        // Makes the journal unplayable; what it returns lives while the table is opened.
        std::function<std::shared_ptr<void>(const std::string& path)> make;
        // The file system the table is opened through (the real one, or a fault over it).
        std::function<torvek::io::FileSystem&(FaultFileSystem& fault)> through;
        Shown shown;
        std::string why;  // in the note and the reason, or the refusal
        bool filesKept;   // nothing on disk changed, not even by a playback that failed
    };
    auto real = [](FaultFileSystem&) -> torvek::io::FileSystem& { return systemFileSystem(); };
    auto notWritable = [](const std::string& path) {
        allowWriting(path, false);
        return std::shared_ptr<void>(nullptr, [path](void*) { allowWriting(path, true); });
    };
    const Case cases[] = {
        {"the table file is not writable", notWritable, real, Shown::PlayedBack,
         "the file is not writable", true},
        {"another handle holds the table's lock",
         [](const std::string& path) {
             std::shared_ptr<torvek::io::RandomRWFile> held = systemFileSystem().Open(path, true);
             EXPECT_TRUE(held->TryLock(true));
             return std::shared_ptr<void>(held);
         },
         real, Shown::PlayedBack, "the table is in use by another program", true},
        {"the playback fails part way (a write error)",
         [](const std::string&) { return std::shared_ptr<void>(); },
         [](FaultFileSystem& f) -> torvek::io::FileSystem& {
             f.FailAt(OpKind::Write, 2);
             return f;
         },
         Shown::PlayedBack, ": Input/output error", false},
        {"the journal cannot be read (a read error)", notWritable,
         [](FaultFileSystem& f) -> torvek::io::FileSystem& {
             f.FailAt(OpKind::Read, 1, true);
             return f;
         },
         Shown::Refused, "its journal cannot be read (Cannot read ", true},
        {"the journal is damaged (it names a file outside its folder)",
         [name](const std::string& path) {
             // The first file's name gets "../" before it, the checksums made to hold again.
             std::vector<uint8_t> j = fileBytes(path + "-journal");
             std::vector<uint8_t> body(j.begin() + 32, j.end());
             body[0] = static_cast<uint8_t>(body[0] + 3);
             body.insert(body.begin() + 2, {'.', '.', '/'});
             std::vector<uint8_t> head(j.begin(), j.begin() + 32);
             for (int i = 0; i < 8; ++i) head[16 + i] = uint8_t(uint64_t(body.size()) >> (8 * i));
             uint32_t crc = torvek::io::crc32(body.data(), body.size());
             for (int i = 0; i < 4; ++i) head[24 + i] = uint8_t(crc >> (8 * i));
             crc = torvek::io::crc32(head.data(), 28);
             for (int i = 0; i < 4; ++i) head[28 + i] = uint8_t(crc >> (8 * i));
             head.insert(head.end(), body.begin(), body.end());
             std::ofstream(path + "-journal", std::ios::binary | std::ios::trunc)
                 .write(reinterpret_cast<const char*>(head.data()),
                        static_cast<std::streamsize>(head.size()));
             return std::shared_ptr<void>();
         },
         real, Shown::Refused, "the journal names a file outside its folder", true},
    };
    for (size_t n = 0; n < torn.size(); ++n) {
        for (const Case& c : cases) {
            for (bool readOnly : {true, false}) {
                SCOPED_TRACE(std::string(c.how) + ", torn folder " + std::to_string(n) +
                             (readOnly ? ", read-only" : ", for writing"));
                testsupport::TempDir dir;
                fillFolder(dir, torn[n]);
                const std::string path = dir.file(name);
                auto made = c.make(path);
                const Folder left = folderOf(dir);
                FaultFileSystem fault(systemFileSystem());
                std::unique_ptr<torvek::TableFile> t;
                std::string refusal;
                try {
                    t = torvek::openTableFile(path, onFs(c.through(fault), readOnly));
                } catch (const torvek::io::Error& e) {
                    refusal = e.what();
                }
                if (c.shown == Shown::Refused) {
                    EXPECT_TRUE(t == nullptr) << "the table was opened";
                    EXPECT_EQ(refusal.rfind(path + ": a change to the table was cut off, and its "
                                                   "journal cannot be read (",
                                            0),
                              0u)
                        << refusal;
                    EXPECT_NE(refusal.find(c.why), std::string::npos) << refusal;
                } else {
                    ASSERT_TRUE(t != nullptr) << refusal;
                    EXPECT_TRUE(recordsOf(*t) == records) << "the records read are not the table's";
                    EXPECT_TRUE(t->info().readOnly);
                    std::string note;
                    for (const auto& s : t->info().notes)
                        if (s.rfind("A change that was cut off could not be undone on disk (", 0) ==
                            0)
                            note = s;
                    EXPECT_NE(note.find(c.why), std::string::npos) << note;
                    EXPECT_NE(note.find("); the table is shown as it was before that change"),
                              std::string::npos)
                        << note;
                    const std::string reason =
                        "the journal of a change that was cut off could not be played back (";
                    EXPECT_NE(t->info().readOnlyReason.find(readOnly ? "opened read-only" : reason),
                              std::string::npos)
                        << t->info().readOnlyReason;
                    EXPECT_NE(t->writeRefusal(), "");
                }
                t.reset();
                made.reset();
                Folder now = folderOf(dir);
                EXPECT_TRUE(now.count(name + "-journal"))
                    << "left for an open that can play it back";
                if (c.filesKept) {
                    EXPECT_TRUE(now == left) << "a file changed";
                }
            }
        }
    }
}

// A table shown as its journal would leave it follows the journal: once another session has
// played it back and made a change of its own, reading the table again shows that change.
TEST_P(WriteRules, ATableShownPlayedBackFollowsTheJournal) {
    const std::string source = kFormats[GetParam()].source;
    testsupport::TempDir dir;
    const std::string path = dir.copyTable(source);
    std::vector<std::vector<uint8_t>> records;
    {
        auto t = torvek::openTableFile(path, onFs(systemFileSystem(), true));
        records = recordsOf(*t);
    }
    // The change cut off at the step after which the table file differs: the journal is whole.
    const std::vector<uint8_t> original = fileBytes(path);
    bool torn = false;
    for (int k = 1; k < 60 && !torn; ++k) {
        FaultFileSystem fault(systemFileSystem());
        try {
            auto t = torvek::openTableFile(path, onFs(fault));
            fault.CutPowerAt(k);
            change(*t);
            FAIL() << "no cut left the table torn";
        } catch (const PowerCut&) {
        }
        torn = fileBytes(path) != original;
    }
    ASSERT_TRUE(torn);
    allowWriting(path, false);
    auto shown = torvek::openTableFile(path, onFs(systemFileSystem(), true));
    EXPECT_TRUE(recordsOf(*shown) == records);
    allowWriting(path, true);
    {
        auto writer = torvek::openTableFile(path, onFs(systemFileSystem()));
        EXPECT_TRUE(recordsOf(*writer) == records);
        change(*writer, u"Aftur");
        shown->refresh();
        std::vector<uint8_t> rec(shown->recordSize());
        shown->readRecord(0, rec.data());
        EXPECT_EQ(shown->value(rec.data(), textField(*shown)).text, u"Aftur");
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
                         [](const auto& paramInfo) {
                             return std::string(kFormats[paramInfo.param].name);
                         });

}  // namespace

// --- the session's states ------------------------------------------------------------

namespace {

using State = torvek::io::WriteSession::State;
using torvek::io::Journal;
using torvek::io::WriteSession;

const char* stateName(State s) {
    switch (s) {
        case State::ReadOnly: return "read-only";
        case State::Writable: return "writable";
        case State::Changing: return "change in progress";
        case State::Broken: return "broken";
    }
    return "?";
}

// Two plain files, each with a session of its own, brought into a state.
struct Sessions {
    MemFileSystem mem;
    std::unique_ptr<WriteSession> own, other;
    std::unique_ptr<Journal::Change> change, foreign;  // begun by own, by other

    explicit Sessions(State state) {
        mem.Put("/t/own.dat", std::vector<uint8_t>(700, 'o'));
        mem.Put("/t/other.dat", std::vector<uint8_t>(700, 'a'));
        mem.SyncDir("/t");
        own = std::make_unique<WriteSession>(mem, "/t/own.dat", state != State::ReadOnly);
        other = std::make_unique<WriteSession>(mem, "/t/other.dat", true);
        foreign.reset(new Journal::Change(other->begin([] {})));
        foreign->Write(other->file(), 0, "F", 1);
        if (state == State::Changing) {
            change.reset(new Journal::Change(own->begin([] {})));
            change->Write(own->file(), 0, "C", 1);
        }
        if (state == State::Broken) own->markBroken("gone");
    }
};

}  // namespace

// Every call in every state: taken (and the state it leads to) or refused with its message
// (and the state left as it was); a refused call writes nothing.
TEST(WriteSessionStates, EachCallIsTakenOnlyWhereItsStateAllowsIt) {
    enum class Call { Begin, CommitOwn, CommitForeign, DropWriteAccess, DropChange, MarkBroken };
    struct Case {
        State from;
        Call call;
        std::string refusal;  // empty: taken
        State to;
        char first;  // the first byte of own.dat afterwards
    } cases[] = {
        {State::ReadOnly, Call::Begin, "The table is read-only", State::ReadOnly, 'o'},
        {State::ReadOnly, Call::CommitForeign, "The change was begun by another table",
         State::ReadOnly, 'o'},
        {State::ReadOnly, Call::DropWriteAccess, "", State::ReadOnly, 'o'},
        {State::ReadOnly, Call::MarkBroken, "", State::Broken, 'o'},
        {State::Writable, Call::Begin, "", State::Changing, 'o'},
        {State::Writable, Call::CommitForeign, "The change was begun by another table",
         State::Writable, 'o'},
        {State::Writable, Call::DropWriteAccess, "", State::ReadOnly, 'o'},
        {State::Writable, Call::MarkBroken, "", State::Broken, 'o'},
        {State::Changing, Call::Begin, "Another change of the table is still being made",
         State::Changing, 'o'},
        {State::Changing, Call::CommitOwn, "", State::Writable, 'C'},
        {State::Changing, Call::CommitForeign, "The change was begun by another table",
         State::Changing, 'o'},
        {State::Changing, Call::DropWriteAccess,
         "Write access cannot be given up while a change is made", State::Changing, 'o'},
        {State::Changing, Call::DropChange, "", State::Writable, 'o'},
        {State::Changing, Call::MarkBroken, "", State::Broken, 'o'},
        {State::Broken, Call::Begin, "gone", State::Broken, 'o'},
        {State::Broken, Call::CommitForeign, "gone", State::Broken, 'o'},
        {State::Broken, Call::DropWriteAccess, "gone", State::Broken, 'o'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(stateName(c.from)) + ", call " +
                     std::to_string(static_cast<int>(c.call)));
        Sessions s(c.from);
        ASSERT_EQ(s.own->state(), c.from);
        std::string refusal;
        try {
            switch (c.call) {
                case Call::Begin: s.change.reset(new Journal::Change(s.own->begin([] {}))); break;
                case Call::CommitOwn: s.own->commit(*s.change); break;
                case Call::CommitForeign: s.own->commit(*s.foreign); break;
                case Call::DropWriteAccess: s.own->dropWriteAccess(); break;
                case Call::DropChange: s.change.reset(); break;
                case Call::MarkBroken: s.own->markBroken("gone"); break;
            }
        } catch (const torvek::io::Error& e) {
            refusal = e.what();
        }
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_STREQ(stateName(s.own->state()), stateName(c.to));
        EXPECT_EQ(s.mem.Contents("/t/own.dat")[0], c.first);
        EXPECT_EQ(s.mem.Contents("/t/other.dat")[0], 'a')
            << "the other session's change was written";
        EXPECT_EQ(s.other->state(), State::Changing) << "the other session's change was touched";
    }
}

// A change cannot be committed twice; one dropped before its commit writes nothing and
// leaves the session to begin the next; begin reads the table again and refuses when the
// files changed under it.
TEST(WriteSessionStates, ChangesAreCommittedOnceAndBeginChecksTheFiles) {
    Sessions s(State::Writable);
    {
        Journal::Change c(s.own->begin([] {}));
        c.Write(s.own->file(), 0, "1", 1);
        s.own->commit(c);
        try {
            s.own->commit(c);
            ADD_FAILURE() << "committed twice";
        } catch (const torvek::io::Error& e) {
            EXPECT_STREQ(e.what(), "The change was already committed");
        }
        EXPECT_EQ(s.own->state(), State::Writable);
    }
    {
        Journal::Change c(s.own->begin([] {}));
        c.Write(s.own->file(), 0, "2", 1);
    }
    EXPECT_EQ(s.own->state(), State::Writable);
    EXPECT_EQ(s.mem.Contents("/t/own.dat")[0], '1');

    s.own->watch(s.own->file(), 16);
    {
        auto elsewhere = s.mem.Open("/t/own.dat", true);
        elsewhere->Write(0, "3", 1);
    }
    int reread = 0;
    try {
        Journal::Change c(s.own->begin([&] { ++reread; }));
        ADD_FAILURE() << "a change was begun over another program's work";
    } catch (const torvek::io::Error& e) {
        EXPECT_STREQ(e.what(), WriteSession::kChangedByOthers);
    }
    EXPECT_EQ(reread, 1);
    EXPECT_EQ(s.own->state(), State::Writable);
}

// --- why a table cannot be changed ----------------------------------------------------

// Every format keeps the reasons one way: each said once, in one order, all of them joined,
// and the refusal of a change is that text.
TEST_P(WriteRules, ReasonsForReadingOnlyAreKeptTheSameWayInEveryFormat) {
    const std::string source = kFormats[GetParam()].source;
    struct Case {
        bool readOnly;
        bool notWritable;
        bool held;  // another handle holds the table's lock
        std::string reason;
    } cases[] = {
        {false, false, false, ""},
        {true, false, false, "opened read-only"},
        {false, true, false, "the file is not writable"},
        {true, true, false, "opened read-only; the file is not writable"},
        {false, false, true, "the table is in use by another program"},
        {false, true, true, "the file is not writable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        testsupport::TempDir dir;
        const std::string path = dir.copyTable(source);
        if (c.notWritable) allowWriting(path, false);
        std::unique_ptr<torvek::io::RandomRWFile> held;
        if (c.held) {
            held = systemFileSystem().Open(path, true);
            ASSERT_TRUE(held->TryLock(true));
        }
        auto t = torvek::openTableFile(path, onFs(systemFileSystem(), c.readOnly));
        EXPECT_EQ(t->info().readOnly, !c.reason.empty());
        EXPECT_EQ(t->info().readOnlyReason, c.reason);
        EXPECT_EQ(t->writeRefusal(), c.reason);
        t.reset();
        held.reset();
        allowWriting(path, true);
    }
}
