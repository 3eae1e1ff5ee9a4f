// Password-protected Paradox tables: the engine asks the program's callback once, checks
// the answer against the key the header stores, remembers a right password for the next
// cursor, and refuses to open without one. The corpus has two protected tables (password
// "123"); a protected table with a blob file is made here by scrambling a copy of memo.db
// and memo.mb, and pxlib, which unscrambles with the stored key, reads it as the original.
#include <gtest/gtest.h>

#include "engine/codepage/CodePage.h"
#include "engine/cursor/TTable.h"
#include "engine/formats/OpenTable.h"
#include "engine/paradox/ParadoxCrypt.h"
#include "engine/table/Errors.h"
#include "engine/table/Passwords.h"
#include "engine/table/TableFile.h"
#include "tests/engine/support/paradox_support.h"
#include "tests/engine/support/pxlib_dump.h"

using namespace pxtest;
using torvek::toUtf8;

namespace {

const std::string kProtected = corpus("paradox/paradoxdriver-encrypt/encrypted.db");
const std::string kProtected35 = corpus("paradox/paradoxdriver-encrypt/encrypted35.db");

class ParadoxPassword : public ::testing::Test {
  protected:
    // Answers with `password` (or declines when empty) and counts the questions.
    void answer(const std::string& password) {
        book.ask = [this, password](const std::string& table, std::string& out) {
            ++asked;
            askedFor = table;
            out = password;
            return !password.empty();
        };
    }
    std::string openError(const std::string& path) {
        try {
            torvek::openTableFile(path, withPasswords(book));
        } catch (const EDatabaseError& e) {
            return e.what();
        }
        return "(opened)";
    }
    torvek::PasswordBook book;  // the program's passwords, as a window keeps them
    int asked = 0;
    std::string askedFor;
};

std::vector<std::string> texts(torvek::TableFile& t, int field) {
    std::vector<std::string> out;
    std::vector<uint8_t> rec(t.recordSize());
    for (uint32_t i = 0; i < t.recordCount(); ++i) {
        t.readRecord(i, rec.data());
        const torvek::Value v = t.value(rec.data(), field);
        out.push_back(v.kind == torvek::ValueKind::Text
                          ? toUtf8(v.text)
                          : std::to_string(v.kind == torvek::ValueKind::Float
                                               ? static_cast<int64_t>(v.f)
                                               : v.i));
    }
    return out;
}

TEST_F(ParadoxPassword, TheStoredKeyIsTheChecksumOfThePassword) {
    EXPECT_EQ(torvek::paradox::passwordChecksum("123"), 0x0A25E09Au);
    EXPECT_NE(torvek::paradox::passwordChecksum("124"), 0x0A25E09Au);
    EXPECT_EQ(torvek::paradox::passwordChecksum(""), 0u);
}

TEST_F(ParadoxPassword, NoCallbackNoTable) {
    EXPECT_EQ(openError(kProtected),
              kProtected + ": the table is protected by a password and none was given");
}

TEST_F(ParadoxPassword, DecliningIsAFailedOpen) {
    answer("");
    EXPECT_EQ(openError(kProtected),
              kProtected + ": the table is protected by a password and none was given");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(askedFor, kProtected);
}

TEST_F(ParadoxPassword, AWrongPasswordIsAFailedOpenAndNotRemembered) {
    answer("1234");
    EXPECT_EQ(openError(kProtected), kProtected + ": the password is not correct for this table");
    EXPECT_TRUE(book.known.empty());
}

TEST_F(ParadoxPassword, TheRightPasswordOpensAndIsRemembered) {
    answer("123");
    auto t = torvek::openTableFile(kProtected, withPasswords(book));
    EXPECT_TRUE(t->info().encrypted);
    EXPECT_EQ(texts(*t, 0), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(texts(*t, 1),
              (std::vector<std::string>{"Value 1", "Value 2", "Value 3", "Last one"}));
    EXPECT_EQ(book.known, std::vector<std::string>{"123"});
    // The level-3.5 table has the same password and is opened without asking again.
    auto t35 = torvek::openTableFile(kProtected35, withPasswords(book));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(texts(*t35, 0), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(texts(*t35, 1), (std::vector<std::string>{"Test 1", "Test2"}));
}

TEST_F(ParadoxPassword, TwoCursorsAskOnce) {
    answer("123");
    TTable t1("Table1"), t2("Table2");
    t1.SetOpenOptions(withPasswords(book));
    t2.SetOpenOptions(withPasswords(book));
    t1.SetTableName(kProtected);
    t2.SetTableName(kProtected);
    t1.Open();
    t2.Open();
    EXPECT_EQ(asked, 1);
    t2.Last();
    EXPECT_EQ(toUtf8(t2.FieldByName(u"Text")->AsString()), "Last one");
}

TEST_F(ParadoxPassword, AProtectedBlobFileReadsLikeThePlainOne) {
    TempDir plainDir, lockedDir;
    const std::string plain = plainDir.copyTable(corpus("paradox/paradoxdriver-fields/memo.db"));
    const std::string locked = lockedDir.copyTable(corpus("paradox/paradoxdriver-fields/memo.db"));
    protectTable(locked, (lockedDir.path() / "memo.mb").string(), "Lykilorö");
    EXPECT_NE(readFile(plain), readFile(locked));

    answer("Lykilorö");
    auto a = torvek::openTableFile(plain, withPasswords(book));
    auto b = torvek::openTableFile(locked, withPasswords(book));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(b->info().encrypted);
    ASSERT_EQ(a->recordCount(), b->recordCount());
    EXPECT_EQ(texts(*b, 1), texts(*a, 1));
    EXPECT_EQ(texts(*b, 1).at(0).size(), 555u);

    book = {};
    answer("Lykilorð");
    EXPECT_EQ(openError(locked), locked + ": the password is not correct for this table");

#ifdef TORVEK_PX_ORACLE
    // pxlib unscrambles with the stored key: the same records as the plain table.
    const pxoracle::Dump o1 = pxoracle::pxlibDump(plain), o2 = pxoracle::pxlibDump(locked);
    EXPECT_EQ(o1.status, 0);
    EXPECT_EQ(o2.status, 0);
    EXPECT_EQ(o1.records().size(), 2u);
    EXPECT_EQ(o1.out, o2.out);
#endif
}

}  // namespace
