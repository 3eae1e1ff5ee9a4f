// Every dBASE table of the test corpus, read by our engine and by dbfread, must give the
// same values, or be on the list below with the reason the two differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include "engine/formats/OpenTable.h"
#include "engine/table/Errors.h"
#include "engine/table/Value.h"
#include "tests/engine/support/dbase_test_util.h"
#include "tests/support/IsoDate.h"
#include "tests/support/ValueText.h"

using namespace dbasetest;
using testsupport::isoDate;
using testsupport::isoDateTime;
using testsupport::valueText;
using torvek::Value;
using torvek::ValueKind;

namespace {

// Turns each table file of the corpus into one test that reads it with both programs and compares
// the live records field by field. A value passes if sameValue accepts it as it is, or after soft
// returns in memos are replaced; otherwise the list kKnown is asked, and explained decides whether
// the difference has the listed form. The list is held to account as well: an entry whose
// difference does not appear fails its test, so it cannot outlive its reason. Refusals and tables
// dbfread cannot open are settled before records are compared.
enum class Deviation {
    // This kind and the next two go with entries for a whole table, which the test handles itself;
    // the others go with a single field.
    Refused,           // we refuse the table; detail: part of the message
    OracleCannotOpen,  // dbfread cannot open it; our reading is checked in dbase_reader_test
    OracleMisreads,    // dbfread reads other records than are there; checked in dbase_reader_test
    Dbt4MemoTail,      // dbfread takes a dBASE IV memo block's length (which counts the 8-byte
                       // block header) for the text's length: its text is ours plus up to 8 bytes
    OracleParseError,  // dbfread raises on these values; detail: what ours must be ("null"/"text")
    NullFlagsIgnored,  // dbfread ignores _NullFlags: where we differ, ours is null
    VarcharLength,     // dbfread ignores the Varchar length byte: its text is ours plus the rest
    MemoOutsideFile,   // the memo pointers point outside the memo file: we raise, dbfread gives ''
    BinaryText,        // a character field marked binary (no code page translation): we give its
                       // bytes, dbfread their text; the bytes must spell that text
};

struct Known {
    // Has to equal the path that corpusTables makes, letter case included; otherwise the entry is
    // never found for its table.
    const char* table;  // under the tables folder
    const char* field;  // nullptr: the whole table
    Deviation kind;
    // Read for three kinds: part of the expected message for Refused and MemoOutsideFile, and the
    // expected kind of our value for OracleParseError.
    const char* detail;
    const char* reason;
};

// A table may appear several times with different fields, as crw.DBF does. findKnown returns the
// first match, so a second entry for the same table and field would have no effect.
const Known kKnown[] = {
    {"dbase/dans-exceptions/EMPTY.DBF", nullptr, Deviation::Refused, "too short for a dBASE header",
     "a one-byte file"},
    {"dbase/infused-dbf/dbase_02.dbf", nullptr, Deviation::Refused, "dBASE II",
     "dBASE II layout (8-byte header, 16-byte descriptors), which we do not read"},
    {"dbase/dbase-rs-fuzz/julian-day-overflow.bin", nullptr, Deviation::Refused,
     "of type T is 76 bytes long", "fuzzer-made: a DateTime field 76 bytes wide"},
    {"dbase/dbase-rs-fuzz/reader-new-overflow.bin", nullptr, Deviation::Refused,
     "unknown version byte 0x0D", "fuzzer-made: 32 bytes, no valid version"},
    {"dbase/infused-dbf/dbase_8c.dbf", nullptr, Deviation::OracleCannotOpen, "",
     "dBASE level 7: dbfread parses 32-byte descriptors"},
    {"dbase/javadbf/inventory.dbf", nullptr, Deviation::OracleCannotOpen, "", "dBASE level 7"},
    {"dbase/javadbf/test_delete.dbf", nullptr, Deviation::OracleCannotOpen, "", "dBASE level 7"},
    {"dbase/php-xbase/dBaseVII.dbf", nullptr, Deviation::OracleCannotOpen, "", "dBASE level 7"},
    {"dbase/php-xbase/dBaseVII_ts.dbf", nullptr, Deviation::OracleCannotOpen, "", "dBASE level 7"},
    {"dbase/javadbf-bug77/continents_no_header_record_terminator.dbf", nullptr,
     Deviation::OracleCannotOpen, "",
     "no 0x0D after the descriptors: dbfread reads a record as a descriptor"},
    {"dbase/dbase-rs/stations_with_deleted.dbf", nullptr, Deviation::OracleMisreads, "",
     "the header's record length is one short of the fields; dbfread skips deleted records by the "
     "header length and reads live ones by the fields, so it falls out of step"},
    {"dbase/dans-dbase4/MEMOTEST.DBF", "MEMO", Deviation::Dbt4MemoTail, "", "dBASE IV memo"},
    {"dbase/dans-dbase5/cars.DBF", "DESCR", Deviation::Dbt4MemoTail, "", "dBASE IV memo"},
    {"dbase/infused-dbf/dbase_8b.dbf", "MEMO", Deviation::Dbt4MemoTail, "", "dBASE IV memo"},
    {"dbase/php-xbase/dBaseIV.dbf", "BIO", Deviation::Dbt4MemoTail, "", "dBASE IV memo"},
    {"dbase/dans-dbase5/cars.DBF", "CC", Deviation::OracleParseError, "null",
     "a numeric field holding '.'"},
    {"dbase/xbasej/crw.DBF", "REALENTITL", Deviation::OracleParseError, "null",
     "NUL bytes in a numeric field"},
    {"dbase/xbasej/crw.DBF", "SLOT", Deviation::OracleParseError, "null",
     "NUL bytes in a numeric field"},
    {"dbase/xbasej/crw.DBF", "ENTITLE", Deviation::OracleParseError, "null",
     "NUL bytes in a numeric field"},
    {"dbase/xbasej/crw.DBF", "TAKEN", Deviation::OracleParseError, "null",
     "NUL bytes in a numeric field"},
    {"dbase/php-xbase/Foxpro2.dbf", "IMAGE", Deviation::OracleParseError, "text",
     "a JPEG/PNG picture in a text memo: not valid code page 1252 for Python"},
    {"dbase/php-xbase/dBaseIV.dbf", "IMAGE", Deviation::OracleParseError, "text",
     "a JPEG/PNG picture in a text memo: not valid code page 1252 for Python"},
    {"dbase/X-Sharp-XSharpPublic/src__Runtime__XSharp.VFP__TestData/employees.dbf", "PHOTO",
     Deviation::BinaryText, "", "a Visual FoxPro C field marked binary: file names as bytes"},
    {"dbase/php-xbase/issue115.dbf", "MASINA", Deviation::NullFlagsIgnored, "",
     "_NullFlags bit 5 (the sixth nullable field) is set in records 2 to 9"},
    {"dbase/infused-dbf/dbase_32.dbf", "NAME", Deviation::VarcharLength, "",
     "Varchar with length byte 14"},
    {"dbase/dans-exceptions/MEMEMPTY.DBF", "MEMO", Deviation::MemoOutsideFile,
     "outside the memo file", "the memo file is one byte long"},
};

// Runs while the tests are being registered, before the first of them starts, and what it returns
// becomes the parameters of CorpusTable.
std::vector<std::string> corpusTables() {
    std::vector<std::string> out;
    for (const char* dir : {"dbase", "icelandic"}) {
        // A missing corpus folder fails the tests that need it, with its name, instead of
        // stopping the listing of every test.
        if (!fs::is_directory(fs::path(kTables) / dir)) {
            out.push_back(dir);
            continue;
        }
        for (const auto& e : fs::recursive_directory_iterator(fs::path(kTables) / dir)) {
            if (!e.is_regular_file()) continue;
            std::string ext = e.path().extension().string();
            // Folding the case lets .DBF and .dbf both match. The cast is needed because tolower
            // is undefined for negative char values.
            for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The fuzzer-made tables on the list above carry the extension .bin.
            if (ext == ".dbf" || ext == ".bin")
                out.push_back(fs::relative(e.path(), kTables).string());
        }
    }
    // Directory iteration has no fixed order; sorting keeps the order of the tests the same from
    // machine to machine.
    std::sort(out.begin(), out.end());
    return out;
}

// Collects six bits per character and puts out a byte whenever eight are there. For TWE= the first
// two characters give 12 bits and the byte 0x4D, the third makes the remaining 4 into 10 and gives
// 0x61, and the last 2 bits are dropped at the equals sign.
std::string base64Decode(const std::string& in) {
    static const std::string abc =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=') break;
        const auto k = abc.find(c);
        // Characters outside the alphabet, such as line breaks, are passed over and do not end the
        // decoding.
        if (k == std::string::npos) continue;
        acc = (acc << 6) | static_cast<uint32_t>(k);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// True for a number written without point or exponent, which can then be compared as text with no
// rounding.
bool integralText(const std::string& s) { return s.find_first_of(".eE") == std::string::npos; }

double toDouble(const std::string& s) {
    double d = 0;
    // from_chars takes a point as the decimal sign whatever the locale. If the text does not start
    // with a number, the result stays 0.
    std::from_chars(s.data(), s.data() + s.size(), d);
    return d;
}

std::string describe(const Json& j) {
    switch (j.kind) {
        case Json::Null: return "null";
        case Json::Bool: return j.b ? "true" : "false";
        case Json::Number: return j.text;
        // Cut to 80 bytes to keep failure messages short when a long memo differs; comparisons use
        // the full text.
        case Json::String: return "'" + j.text.substr(0, 80) + "'";
        default: return "object/array";
    }
}

// dbfread gives memo text as stored; we show a memo editor's soft return (0x8D 0x0A,
// decoded in the table's code page) as a space.
Json softReturnsAsSpaces(const Json& j, int codePage) {
    if (j.kind != Json::String) return j;
    // dbfread has already decoded the byte 0x8D, so the search is for the character it became, in
    // UTF-8, and a line feed. In code page 437 that character is U+00EC, which makes the three
    // bytes C3 AC 0A.
    const std::string pair =
        torvek::toUtf8(std::u16string(1, torvek::CodePage::get(codePage).toUnicode(0x8D))) + "\n";
    Json out = j;
    // The search goes on one past the place of the replacement, behind the space just put in.
    for (size_t at = out.text.find(pair); at != std::string::npos; at = out.text.find(pair, at + 1))
        out.text.replace(at, pair.size(), " ");
    return out;
}

// The kind of dbfread's value leads and ours must fit it. Null equals null alone, so a blank text
// on one side and null on the other count as different.
bool sameValue(const Value& v, const Json& j, int codePage) {
    switch (j.kind) {
        case Json::Null: return v.isNull();
        case Json::Bool: return v.kind == ValueKind::Bool && (v.i != 0) == j.b;
        case Json::Number: {
            // Whole numbers are compared as text because a double cannot tell neighbours apart
            // above 2^53.
            if (v.kind == ValueKind::Int && integralText(j.text))
                return std::to_string(v.i) == j.text;
            // Needs both texts to be whole. If either has a point the comparison falls through to
            // doubles, so that 12.50 and 12.5 are equal.
            if (v.kind == ValueKind::Decimal && integralText(j.text) &&
                integralText(torvek::toUtf8(v.text)))
                return torvek::toUtf8(v.text) == j.text;
            double ours;
            if (v.kind == ValueKind::Int)
                ours = static_cast<double>(v.i);
            else if (v.kind == ValueKind::Decimal || v.kind == ValueKind::Float)
                ours = v.f;
            else
                return false;
            const double theirs = toDouble(j.text);
            // The tolerance is 1e-12 for numbers up to 1 and grows with the number beyond that:
            // for 1000 it is 1e-9.
            return std::fabs(ours - theirs) <= 1e-12 * std::max(1.0, std::fabs(theirs));
        }
        case Json::String:
            // JSON has no dates or byte strings, so our own kind decides how dbfread's string is
            // read: as text, as an ISO date or time, or as base64.
            switch (v.kind) {
                case ValueKind::Text: return torvek::toUtf8(v.text) == j.text;
                case ValueKind::Date: return isoDate(v.i) == j.text;
                case ValueKind::DateTime: return isoDateTime(v.i) == j.text;
                case ValueKind::Bytes: return v.bytes == base64Decode(j.text);
                default: return false;
            }
        default: return false;
    }
}

const Known* findKnown(const std::string& table, const char* field) {
    for (const auto& k : kKnown) {
        if (table != k.table) continue;
        // Keeps the two sorts of entry apart: a search for the whole table does not return a
        // field's entry, nor the other way round. After this line both fields are null or neither
        // is.
        if ((field == nullptr) != (k.field == nullptr)) continue;
        if (field == nullptr || std::strcmp(field, k.field) == 0) return &k;
    }
    return nullptr;
}

// Checks one value that differs from the oracle's against the known deviation of its
// field; true when the difference is the known one.
bool explained(const Known& k, const Value& ours, const Json& theirs) {
    // Receives dbfread's value with soft returns already replaced for memo fields, so the texts
    // can be compared directly.
    switch (k.kind) {
        case Deviation::Dbt4MemoTail:
        case Deviation::VarcharLength: {
            if (ours.kind != ValueKind::Text || theirs.kind != Json::String) return false;
            const std::string o = torvek::toUtf8(ours.text);
            // If dbfread's text is the shorter one, compare does not give 0 and the difference
            // stays unexplained.
            const bool prefix = theirs.text.compare(0, o.size(), o) == 0;
            // Counted in UTF-16 units and not in UTF-8 bytes, since one surplus byte of the memo
            // can take two or three bytes in UTF-8. The subtraction wraps if theirs is shorter,
            // but then prefix is false and the result is not used.
            const size_t extra = torvek::fromUtf8(theirs.text).size() - ours.text.size();
            return prefix && (k.kind == Deviation::VarcharLength || extra <= 8);
        }
        case Deviation::OracleParseError: {
            // A value that dbfread could not parse arrives as an object whose first member is
            // named error, in place of the value itself.
            const bool oracleFailed = theirs.kind == Json::Object && !theirs.members.empty() &&
                                      theirs.members[0].first == "error";
            if (!oracleFailed) return false;
            // For the text case just the kind is checked, as there is no text from dbfread to hold
            // ours against.
            return std::string(k.detail) == "null" ? ours.isNull() : ours.kind == ValueKind::Text;
        }
        case Deviation::NullFlagsIgnored: return ours.isNull() && theirs.kind != Json::Null;
        case Deviation::BinaryText: {
            if (ours.kind != ValueKind::Bytes || theirs.kind != Json::String) return false;
            // Trailing spaces are taken off both sides so that field padding does not count. Our
            // raw bytes are then compared with UTF-8, which can match only where the text is
            // ASCII.
            std::string bytes = ours.bytes;
            while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
            std::string text = theirs.text;
            while (!text.empty() && text.back() == ' ') text.pop_back();
            return bytes == text;
        }
        // Reached for the whole-table kinds and for MemoOutsideFile, which shows as an exception
        // and is matched where the test catches it.
        default: return false;
    }
}

class CorpusTable : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusTable, ReadsLikeDbfreadOrIsListed) {
    const std::string rel = GetParam();
    const std::string path = kTables + "/" + rel;
    const Known* tableKnown = findKnown(rel, nullptr);

    // Refused tables are settled before dbfread is run, and the test ends there, as there are no
    // values to compare.
    if (tableKnown && tableKnown->kind == Deviation::Refused) {
        try {
            torvek::openDbaseTable(path, {});
            ADD_FAILURE() << rel << " opened, but is listed as refused: " << tableKnown->reason;
        } catch (const torvek::io::Error& e) {
            const std::string msg = e.what();
            // The message must name the file as well as the cause, so that a user can tell which
            // table was refused.
            EXPECT_NE(msg.find(path), std::string::npos) << msg;
            EXPECT_NE(msg.find(tableKnown->detail), std::string::npos) << msg;
        }
        return;
    }

    std::unique_ptr<torvek::TableFile> t;
    try {
        t = torvek::openDbaseTable(path, {});
    } catch (const torvek::io::Error& e) {
        FAIL() << rel << " refused: " << e.what();
    }
    // dbfread is told the code page our engine settled on, so that a difference in text comes from
    // the reading and not from two choices of code page.
    const int cp = t->info().codePage;
    const OracleResult oracle = runOracle(path, cp);

    if (tableKnown && tableKnown->kind == Deviation::OracleCannotOpen) {
        // The entry must still be true: once dbfread can open the table this fails and asks for
        // its removal.
        EXPECT_NE(oracle.status, 0) << "dbfread now opens " << rel << "; take it off the list";
        return;
    }
    ASSERT_EQ(oracle.status, 0) << oracle.error;

    const auto& defs = t->fields();
    const auto records = allRecords(*t);
    std::map<std::string, int> deviationsSeen;  // field -> differing values explained
    int failures = 0;
    // A different number of records already counts as a difference for a table listed as
    // OracleMisreads.
    bool anyDifference = records.size() != oracle.records.size();
    if (!tableKnown) {
        // Asserted for tables without a whole-table entry. With one, the counts may differ, and
        // the loop below stops at the shorter list.
        ASSERT_EQ(records.size(), oracle.records.size()) << rel;
    }

    const size_t n = std::min(records.size(), oracle.records.size());
    // Twenty failures end the comparison so that a broken table does not flood the log. The limit
    // is tested between records, so the fields of the current record are still finished.
    for (size_t r = 0; r < n && failures < 20; ++r) {
        const Json& o = oracle.records[r];
        ASSERT_EQ(o.members.size(), defs.size()) << rel << " record " << r;
        for (size_t f = 0; f < defs.size(); ++f) {
            const std::string name = torvek::toUtf8(defs[f].name);
            // Fields are paired by position, and the names must agree too; a shifted field list
            // stops here instead of failing on value after value.
            ASSERT_EQ(o.members[f].first, name) << rel << " field " << f;
            const Json& theirs = o.members[f].second;
            const Known* k = findKnown(rel, name.c_str());
            Value ours;
            try {
                ours = t->value(records[r].data(), static_cast<int>(f));
            } catch (const torvek::CorruptTable& e) {
                // A listed memo field may raise, provided the message contains the listed detail;
                // another message is a failure like any other. Either way the next field is read.
                if (k && k->kind == Deviation::MemoOutsideFile &&
                    std::string(e.what()).find(k->detail) != std::string::npos) {
                    ++deviationsSeen[name];
                    continue;
                }
                ++failures;
                ADD_FAILURE() << rel << " record " << r << " field " << name << ": " << e.what();
                continue;
            }
            if (sameValue(ours, theirs, cp)) continue;
            // Tried after the plain comparison and for memo fields alone, so a soft return pair in
            // an ordinary character field still counts as a difference. A match here is not
            // counted as a deviation.
            const Json theirsShown =
                defs[f].type == ftMemo ? softReturnsAsSpaces(theirs, cp) : theirs;
            if (sameValue(ours, theirsShown, cp)) continue;
            anyDifference = true;
            // For such a table differences are noted and let pass; the check after the loop wants
            // at least one.
            if (tableKnown && tableKnown->kind == Deviation::OracleMisreads) continue;
            if (k && explained(*k, ours, theirsShown)) {
                ++deviationsSeen[name];
                continue;
            }
            ++failures;
            // Shows dbfread's value as it came, before soft returns were replaced.
            ADD_FAILURE() << rel << " record " << r << " field " << name << ": ours "
                          << valueText(ours) << ", dbfread " << describe(theirs);
        }
    }

    if (tableKnown && tableKnown->kind == Deviation::OracleMisreads) {
        EXPECT_TRUE(anyDifference) << "dbfread now reads " << rel << " right; take it off the list";
    }
    for (const auto& k : kKnown) {
        if (rel == k.table && k.field) {
            // The index operator creates a zero for a field that never differed, so an entry with
            // a misspelled field name fails here as well.
            EXPECT_GT(deviationsSeen[k.field], 0)
                << rel << " field " << k.field << " no longer differs; take it off the list";
        }
    }
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
    std::string s;
    // GoogleTest takes just letters, digits and underscores in these names, so
    // dbase/dans-dbase4/MEMOTEST.DBF becomes dbase_dans_dbase4_MEMOTEST_DBF. Names must be unique,
    // so two paths that differ in punctuation alone would clash.
    for (char c : info.param) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTable, ::testing::ValuesIn(corpusTables()), testName);

// The list may only name tables that exist, so that a renamed file cannot hide a case.
TEST(CorpusList, NamesExistingTables) {
    // The check at the end of the corpus test runs once per file found, so it would pass over an
    // entry whose table is gone.
    for (const auto& k : kKnown) EXPECT_TRUE(fs::exists(kTables + "/" + k.table)) << k.table;
}

}  // namespace
