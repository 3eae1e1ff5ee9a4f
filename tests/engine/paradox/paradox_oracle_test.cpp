// Every Paradox table of the test corpus reads the same through `torvek-cli dump --format
// jsonl` as through pxlib (tests/oracle/px_oracle.c). Where pxlib cannot read a value or
// reads it wrong, the field is listed below with the reason, and paradox_values_test.cpp
// checks it against values verified by hand from the raw bytes.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/codepage/CodePage.h"
#include "engine/formats/OpenTable.h"
#include "engine/table/Passwords.h"
#include "engine/table/TableFile.h"
#include "tests/engine/support/paradox_support.h"
#include "tests/engine/support/pxlib_dump.h"

using namespace pxtest;

namespace {

// Fields whose pxlib value is wrong, by table file name.
const std::map<std::string, std::map<std::string, std::string>> kPxlibWrong = {
    {"bcd.db", {{"C", "pxlib prints nibbles above 9 of a 32-decimal BCD value as garbage text"}}},
    {"fields.db",
     {{"B", "pxlib prints nibbles above 9 of a 32-decimal BCD value as garbage text"}}},
};

// The protected tables of the corpus and their password (found by trying the usual test
// passwords against the stored checksum). The command-line dump has no way to take a
// password, so these are compared through the engine interface.
const std::map<std::string, std::string> kPasswords = {{"encrypted.db", "123"},
                                                       {"encrypted35.db", "123"}};

std::string fileName(const std::string& p) { return fs::path(p).filename().string(); }

// The corpus, and our own fixture with binary, OLE and graphic data (which the corpus lacks).
std::vector<std::string> oracleTables() {
    std::vector<std::string> all = corpusParadoxTables();
    all.push_back(std::string(TORVEK_FIXTURES_DIR) + "/paradox/blobs.db");
    return all;
}

// The engine's record in the command line's JSON conventions, for the protected tables.
Json engineJson(torvek::TableFile& t, const uint8_t* rec) {
    Json obj;
    obj.kind = Json::Object;
    for (int i = 0; i < static_cast<int>(t.fields().size()); ++i) {
        torvek::Value v = t.value(rec, i);
        Json j;
        switch (v.kind) {
            case torvek::ValueKind::Null: break;
            case torvek::ValueKind::Text:
                j.kind = Json::String;
                j.text = torvek::toUtf8(v.text);
                break;
            case torvek::ValueKind::Int:
                j.kind = Json::Number;
                j.text = std::to_string(v.i);
                break;
            case torvek::ValueKind::Float: {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%.17g", v.f);
                j.kind = Json::Number;
                j.text = buf;
                break;
            }
            default: ADD_FAILURE() << "a protected corpus table has an unexpected value kind";
        }
        obj.members.push_back({torvek::toUtf8(t.fields()[static_cast<size_t>(i)].name), j});
    }
    return obj;
}

std::vector<Json> engineRecords(const std::string& table) {
    torvek::PasswordBook book;
    const auto pw = kPasswords.find(fileName(table));
    if (pw != kPasswords.end()) book.known = {pw->second};
    auto t = torvek::openTableFile(table, withPasswords(book));
    std::vector<Json> out;
    std::vector<uint8_t> rec(t->recordSize());
    for (uint32_t i = 0; i < t->recordCount(); ++i) {
        t->readRecord(i, rec.data());
        out.push_back(engineJson(*t, rec.data()));
    }
    return out;
}

class ParadoxOracle : public ::testing::TestWithParam<std::string> {};

// A blob pxlib could not reach in the .MB: the engine's value must be there and as long as
// the record says (graphics without their 8-byte header, memos in the table code page).
void expectBlobLength(const Json& ours, uint64_t length, const torvek::FieldDef& def,
                      const torvek::CodePage& cp) {
    ASSERT_EQ(ours.kind, Json::String);
    if (def.type == ftMemo) {
        std::string bytes;
        ASSERT_TRUE(cp.encode(torvek::fromUtf8(ours.text), bytes));
        EXPECT_EQ(bytes.size(), length);
    } else {
        EXPECT_EQ(base64Decode(ours.text).size() + (def.type == ftGraphic ? 8 : 0), length);
    }
}

TEST_P(ParadoxOracle, DumpEqualsPxlib) {
#ifndef TORVEK_PX_ORACLE
    GTEST_SKIP() << "pxlib oracle not built";
#else
    const std::string table = GetParam();
    const std::string name = fileName(table);
    const pxoracle::Dump oracle = pxoracle::pxlibDump(table);
    ASSERT_EQ(oracle.status, 0) << "pxlib could not read " << table;
    const std::vector<Json> expected = oracle.records();

    std::vector<Json> ours;
    if (kPasswords.count(name)) {
        ours = engineRecords(table);
    } else {
        const pxoracle::Dump dump = pxoracle::cliDump(table);
        ASSERT_EQ(dump.status, 0) << "torvek-cli failed on " << table;
        ours = dump.records();
    }

    torvek::PasswordBook book;
    if (kPasswords.count(name)) book.known = {kPasswords.at(name)};
    auto t = torvek::openTableFile(table, withPasswords(book));
    const auto& defs = t->fields();
    const auto wrong =
        kPxlibWrong.count(name) ? kPxlibWrong.at(name) : std::map<std::string, std::string>{};

    ASSERT_EQ(ours.size(), expected.size()) << table;
    for (size_t r = 0; r < ours.size(); ++r) {
        ASSERT_EQ(ours[r].members.size(), expected[r].members.size()) << table << " record " << r;
        for (size_t f = 0; f < ours[r].members.size(); ++f) {
            const auto& [ourKey, our] = ours[r].members[f];
            const auto& [theirKey, their] = expected[r].members[f];
            SCOPED_TRACE(name + " record " + std::to_string(r) + " field " + ourKey);
            EXPECT_EQ(ourKey, theirKey);
            if (wrong.count(ourKey)) continue;
            if (their.kind == Json::Object) {
                expectBlobLength(our, static_cast<uint64_t>(their.find("mb")->number()), defs[f],
                                 t->codePage());
                continue;
            }
            ASSERT_EQ(our.kind, their.kind) << "ours " << our.text << ", pxlib " << their.text;
            if (our.kind == Json::Number)
                EXPECT_EQ(our.number(), their.number()) << our.text << " vs " << their.text;
            else if (our.kind == Json::Bool)
                EXPECT_EQ(our.b, their.b);
            else
                EXPECT_EQ(our.text, their.text);
        }
    }
#endif
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
    const fs::path p(info.param);
    std::string s = p.parent_path().filename().string() + "_" + p.stem().string();
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(Corpus, ParadoxOracle, ::testing::ValuesIn(oracleTables()), testName);

TEST(ParadoxOracleCorpus, CoversEveryFieldType) {
    // The corpus has no binary (B) blob field; our fixture has one. All seventeen occur.
    std::set<std::string> seen;
    torvek::PasswordBook book;
    book.known = {"123"};
    for (const auto& table : oracleTables()) {
        auto t = torvek::openTableFile(table, withPasswords(book));
        for (const auto& d : t->fields()) seen.insert(d.nativeType);
    }
    for (const char* type :
         {"A", "D", "S", "I", "$", "N", "L", "M", "B", "F", "O", "G", "T", "@", "+", "#", "Y"})
        EXPECT_TRUE(seen.count(type)) << type;
}

}  // namespace
