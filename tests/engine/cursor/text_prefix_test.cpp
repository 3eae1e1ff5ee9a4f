// Prefixes of text fields, as filters and Locate compare them: against the stored text
// without its padding, however the record pads it and however long the value is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/codepage/CodePage.h"
#include "engine/cursor/TTable.h"
#include "tests/engine/support/dbase_test_util.h"

using namespace dbasetest;
using torvek::fromUtf8;
using torvek::toUtf8;

namespace {

constexpr int kWidth = 6;

// The stored text of each record, padded as the record stores it (code page 850).
const std::vector<std::string> kStored = {
    "J\xa2n   ",                     // Jón
    "J\xa2nas ",                     // Jónas
    "j\xa2n   ",                     // jón
    "J\xa2    ",                     // Jó
    "ABCDEF",                        // the whole width
    std::string("J\xa2n\0\0\0", 6),  // Jón, padded with NULs
    "J\xa2n x ",                     // Jón x
    "      ",                        // blank
};

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

class TextPrefix : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<std::string> records;
        for (const auto& s : kStored) records.push_back(" " + s);
        path_ = dir_.file("names.dbf");
        writeBytes(path_, buildDbf(0x03, 0x02, {{"NAFN", 'C', kWidth}}, records));
        torvek::OpenOptions ro;
        ro.readOnly = true;
        t_.SetOpenOptions(ro);
        t_.SetTableName(path_);
        t_.Open();
    }
    // Which records the plain rule passes: the trimmed stored text starts with the value.
    std::vector<int64_t> expected(const std::string& valueUtf8, bool ci) {
        const torvek::CodePage& cp = torvek::CodePage::get(850);
        std::u16string want = fromUtf8(valueUtf8);
        if (ci) want = torvek::foldCase(want);
        std::vector<int64_t> out;
        for (size_t i = 0; i < kStored.size(); ++i) {
            std::u16string got = cp.decode(trimmed(kStored[i]));
            if (ci) got = torvek::foldCase(got);
            if (got.size() >= want.size() && got.compare(0, want.size(), want) == 0)
                out.push_back(static_cast<int64_t>(i));
        }
        return out;
    }
    TempDir dir_;
    std::string path_;
    TTable t_{"Table1"};
};

TEST_F(TextPrefix, FiltersAndLocateAgreeWithTheTrimmedText) {
    const std::vector<std::string> values = {
        "J\xc3\xb3",  // Jó
        "J\xc3\xb3n", "J\xc3\xb3n ", "J\xc3\xb3n x", "ABCDEF", "ABCDEFG", "ABC", "j\xc3\x93", "A",
    };
    for (const std::string& v : values) {
        for (const bool ci : {false, true}) {
            SCOPED_TRACE(v + (ci ? " ignoring case" : ""));
            const std::vector<int64_t> want = expected(v, ci);
            TFilterOptions opts;
            if (ci) opts.insert(foCaseInsensitive);
            t_.SetFilterState(u"[NAFN] = '" + fromUtf8(v) + u"*'", opts, true);
            std::vector<int64_t> got;
            for (t_.First(); !t_.Eof(); t_.Next()) got.push_back(t_.RecNo() - 1);
            EXPECT_EQ(got, want) << "filter";
            t_.SetFiltered(false);

            // Locate drops the value's trailing spaces first.
            const std::vector<int64_t> located = expected(trimmed(v), ci);
            TLocateOptions lo{loPartialKey};
            if (ci) lo.insert(loCaseInsensitive);
            t_.First();
            const bool found = t_.Locate(u"NAFN", fromUtf8(v), lo);
            ASSERT_EQ(found, !located.empty()) << "Locate";
            if (found) {
                EXPECT_EQ(t_.RecNo() - 1, located.front()) << "Locate";
            }
        }
    }
}

}  // namespace
