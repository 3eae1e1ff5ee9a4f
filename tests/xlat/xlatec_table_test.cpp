// The table itself: counting pairs, names, and the translators.
#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "xlat/xlatec.h"

using namespace std::string_literals;

namespace {

bool isIdentity(const Char_Xlat& t) {
    for (int i = 0; i < 256; ++i) {
        if (t.xlc[i] != i) return false;
    }
    return true;
}

// Shared by the tests for a new table and for clear(). Entries and count are checked separately
// because writing to xlc directly changes one without the other.
void expectInitialState(const Char_Xlat& t) {
    EXPECT_TRUE(isIdentity(t));
    EXPECT_EQ(t.size(), 0);
    EXPECT_FALSE(t.xl_needed());
    EXPECT_FALSE(t.is_error());
    EXPECT_EQ(t.err, 0);
    EXPECT_TRUE(t.name().empty());
    EXPECT_TRUE(t.filename().empty());
}

TEST(CharXlat, NewTableIsTheIdentity) {
    Char_Xlat t;
    expectInitialState(t);
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(t.xlate(uint8_t(c)), c);
        uint8_t b = uint8_t(c);
        t.xlate_char(b);
        EXPECT_EQ(b, c);
    }
    // The s suffix keeps the embedded NUL, where a plain literal would end the string. The length
    // is 7 because U+1F600 takes two UTF-16 units.
    const std::u16string text = u"A\u00e9\u20ac\u0000\U0001F600z"s;
    ASSERT_EQ(text.size(), 7u);
    EXPECT_EQ(t.xlate_str(text), text);
}

TEST(CharXlat, NamedConstructorSetsTheName) {
    Char_Xlat t(u"Til pr\u00f3funar");
    // The literal is split because a hex escape takes every hex digit that follows: the f of funar
    // would otherwise become part of \xf3.
    EXPECT_EQ(t.name(),
              "Til pr\xf3"
              "funar");
    EXPECT_EQ(t.size(), 0);
    EXPECT_TRUE(isIdentity(t));
}

// Each case: a list of operations ('a' = add(x, y), 'r' = remove(x)) on a new table, the
// count after them, and entries to check.
struct CountCase {
    const char* what;
    // The third number means nothing for 'r'; the rows put 0 there.
    std::vector<std::tuple<char, int, int>> ops;
    int32_t size;
    std::vector<std::pair<int, int>> entries;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.what; }

class AddRemoveCounting : public ::testing::TestWithParam<CountCase> {};

// xl_needed() has to follow the count, not the entries, so it stays true after a pair is added
// back to itself.
TEST_P(AddRemoveCounting, CountsAsARunningCount) {
    const CountCase& c = GetParam();
    Char_Xlat t;
    for (const auto& [kind, x, y] : c.ops) {
        if (kind == 'a') {
            t.add(uint8_t(x), uint8_t(y));
        } else {
            t.remove(uint8_t(x));
        }
    }
    EXPECT_EQ(t.size(), c.size) << c.what;
    EXPECT_EQ(t.nel, c.size) << c.what;
    EXPECT_EQ(t.xl_needed(), c.size > 0) << c.what;
    for (const auto& [index, value] : c.entries) EXPECT_EQ(t.xlc[index], value) << c.what;
}

// add counts whenever x and y differ, whatever the entry held before, and remove takes one off
// only if the entry differs from its index. So adding 65 to 66 and then 65 to 65 leaves an
// identity table with a count of 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddRemoveCounting,
    ::testing::Values(
        CountCase{"new", {}, 0, {{65, 65}}},
        CountCase{"one pair", {{'a', 65, 66}}, 1, {{65, 66}, {66, 66}}},
        CountCase{"same pair twice counts twice", {{'a', 65, 66}, {'a', 65, 66}}, 2, {{65, 66}}},
        CountCase{"second target for a source counts again",
                  {{'a', 65, 66}, {'a', 65, 67}},
                  2,
                  {{65, 67}}},
        CountCase{
            "remove after two adds", {{'a', 65, 66}, {'a', 65, 66}, {'r', 65, 0}}, 1, {{65, 65}}},
        CountCase{"add to itself does not count", {{'a', 65, 65}}, 0, {{65, 65}}},
        CountCase{
            "add back to itself keeps the count", {{'a', 65, 66}, {'a', 65, 65}}, 1, {{65, 65}}},
        CountCase{"remove of an untouched entry", {{'r', 65, 0}}, 0, {{65, 65}}},
        CountCase{
            "remove of the target, not the source", {{'a', 65, 66}, {'r', 66, 0}}, 1, {{65, 66}}},
        CountCase{"remove twice", {{'a', 65, 66}, {'r', 65, 0}, {'r', 65, 0}}, 0, {{65, 65}}},
        CountCase{"code 0 and code 255", {{'a', 0, 255}, {'a', 255, 0}}, 2, {{0, 255}, {255, 0}}}));

TEST(CharXlat, CountStopsAt255WhileAll256EntriesDiffer) {
    Char_Xlat t;
    // No code equals 255 minus itself, since 255 is odd, so all 256 calls are real pairs and the
    // last one meets the ceiling.
    for (int c = 0; c < 256; ++c) t.add(uint8_t(c), uint8_t(255 - c));
    EXPECT_EQ(t.size(), 255);
    for (int c = 0; c < 256; ++c) EXPECT_NE(t.xlc[c], c);
    t.add(1, 2);
    EXPECT_EQ(t.size(), 255);
    // Entry 7 goes back to itself and the count falls to 254, although 255 entries still differ:
    // the add that met the ceiling is not remembered.
    t.remove(7);
    EXPECT_EQ(t.size(), 254);
}

TEST(CharXlat, RemoveOfADifferingEntryAtCountZeroKeepsZero) {
    Char_Xlat t;
    t.xlc[65] = 66;  // the count is not a census
    // The entry differs, so remove would normally take one off; at zero it must restore the entry
    // and leave the count there.
    t.remove(65);
    EXPECT_EQ(t.size(), 0);
    EXPECT_EQ(t.xlc[65], 65);
}

TEST(CharXlat, ClearRestoresTheInitialState) {
    Char_Xlat t(u"nafn");
    t.add(1, 2);
    t.add(200, 3);
    t.set_filename("a.xlc");
    t.set_err(3);
    t.clear();
    expectInitialState(t);
}

TEST(CharXlat, NamesAndErrors) {
    Char_Xlat t;
    // A name that is too long is cut to 64 bytes without an error, unlike a filename, which throws
    // past 255.
    t.set_name(std::u16string(100, u'x'));
    EXPECT_EQ(t.name(), std::string(64, 'x'));
    t.set_name(u"\u00e9\u20ac\u0100");  // Latin-1, Windows-1252 only, neither
    EXPECT_EQ(t.name(), "\xe9\x80?");
    t.set_name(u"");
    EXPECT_TRUE(t.name().empty());
    t.set_filename("/tmp/some.xlc");
    EXPECT_EQ(t.filename(), "/tmp/some.xlc");
    EXPECT_FALSE(t.is_error());
    // Any nonzero code is an error here, negative ones included.
    t.set_err(-7);
    EXPECT_TRUE(t.is_error());
    EXPECT_EQ(t.err, -7);
    t.set_err(0);
    EXPECT_FALSE(t.is_error());
}

TEST(ShortString, HoldsAtMost255Bytes) {
    EXPECT_EQ(ShortString(std::string(255, 'a')).size(), 255u);
    EXPECT_THROW(ShortString(std::string(256, 'a')), std::length_error);
    Char_Xlat t;
    EXPECT_THROW(t.set_filename(std::string(300, 'f')), std::length_error);
    // The throw comes before the stored filename changes, so the table keeps the one it had.
    EXPECT_TRUE(t.filename().empty());
}

TEST(XlateStr, TranslatesEachCharacter) {
    Char_Xlat t;
    t.add(65, 66);
    EXPECT_EQ(t.xlate_str(u"ABA"), u"BBB");
    EXPECT_EQ(t.xlate_str(u""), u"");
}

TEST(XlateStr, EntriesComeBackThroughWindows1252) {
    Char_Xlat t;
    // This pair touches nothing in the text; it only gives the table a count, so that translation
    // runs. U+0080 then goes through entry 128, which is still 128, and comes back as the euro
    // sign, Windows-1252's character for that byte.
    t.add(1, 2);
    EXPECT_EQ(t.xlate_str(u"\u0080\u00e9"), u"\u20ac\u00e9");
    t.add(65, 0x80);
    t.add(66, 0x81);  // undefined in Windows-1252: its C1 control
    EXPECT_EQ(t.xlate_str(u"AB"), u"\u20ac\u0081");
}

TEST(XlateStr, KeepsNulAndPassesCharactersAbove255) {
    Char_Xlat t;
    t.add(65, 0);
    // The A that becomes NUL is not looked up again, or it would end as Z; only the NUL already in
    // the text does. Both surrogates of U+1F600 are above 255 and pass through.
    t.add(0, 90);
    const std::u16string in = u"A\u0000\u20ac\u0152\U0001F600"s;
    EXPECT_EQ(t.xlate_str(in), u"\u0000Z\u20ac\u0152\U0001F600"s);
}

TEST(XlateString, GoesByWayOfTheAnsiCodePage) {
    Char_Xlat t;
    std::string s = "ABA\x80\x81";
    t.xlate_string(s);  // no pairs: unchanged
    EXPECT_EQ(s, "ABA\x80\x81");
    t.add('A', 'B');
    t.add(0x80, 'E');  // 0x80 reads as U+20AC, above 255: left as it is
    t.add(0x81, 'x');  // 0x81 reads as U+0081: translated
    t.add('C', 0x9F);  // comes back as U+0178 and leaves as 0x9F
    // On the way out 0x82 is U+201A, and it goes back to 0x82.
    t.add(0xE9, 0x82);
    // Split so that the C, a hex digit, is not read as part of \x81.
    s = "ABA\x80\x81"
        "C\xe9";
    t.xlate_string(s);
    EXPECT_EQ(s, "BBB\x80x\x9f\x82");
}

// from and upto are positions counted from 1, both included, so 2 to 3 in "aaaa" gives "aXXa".
struct FieldCase {
    std::string in;
    uint16_t from;
    uint16_t upto;
    std::string out;
};

void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << '"' << c.in << "\" from " << c.from << " upto " << c.upto;
}

class XlateField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(XlateField, TranslatesTheGivenPositions) {
    const FieldCase& c = GetParam();
    Char_Xlat t;
    t.add('a', 'X');
    std::string s = c.in;
    t.xlate_field(s, c.from, c.upto);
    EXPECT_EQ(s, c.out) << "from " << c.from << " upto " << c.upto;
}

// upto is clipped to the string, and a from past the end or above upto translates nothing. A from
// of 0 acts like 1, so 0 to 2 gives "XXaa". With upto at 65535 the loop must still end, though a
// 16-bit counter would wrap to 0 there.
INSTANTIATE_TEST_SUITE_P(
    Bounds, XlateField,
    ::testing::Values(FieldCase{"aaaa", 1, 4, "XXXX"}, FieldCase{"aaaa", 2, 3, "aXXa"},
                      FieldCase{"aaaa", 1, 1, "Xaaa"}, FieldCase{"aaaa", 4, 4, "aaaX"},
                      FieldCase{"aaaa", 3, 100, "aaXX"}, FieldCase{"aaaa", 3, 65535, "aaXX"},
                      FieldCase{"aaaa", 5, 9, "aaaa"}, FieldCase{"aaaa", 4, 3, "aaaa"},
                      FieldCase{"aaaa", 1, 0, "aaaa"}, FieldCase{"aaaa", 0, 2, "XXaa"},
                      FieldCase{"", 1, 1, ""}, FieldCase{"", 0, 0, ""}));

TEST(XlateFieldMore, NothingWithoutPairsAndLongStringsStayInBounds) {
    Char_Xlat t;
    std::string s = "aaaa";
    t.xlate_field(s, 1, 4);
    EXPECT_EQ(s, "aaaa");
    t.add('a', 'X');
    std::string big(70000, 'a');
    // Position 65535 is index 65534, the furthest a 16-bit position reaches. Equal results from
    // find and rfind show that exactly one byte changed.
    t.xlate_field(big, 65535, 65535);
    EXPECT_EQ(big.find('X'), 65534u);
    EXPECT_EQ(big.rfind('X'), 65534u);
}

// start counts from 1 and the run ends at start + len - 1.
struct SubstrCase {
    std::string in;
    uint16_t start;
    uint16_t len;
    std::string out;
};

void PrintTo(const SubstrCase& c, std::ostream* os) {
    *os << '"' << c.in << "\" start " << c.start << " len " << c.len;
}

class XlateSubstr : public ::testing::TestWithParam<SubstrCase> {};

TEST_P(XlateSubstr, TranslatesTheGivenRun) {
    const SubstrCase& c = GetParam();
    Char_Xlat t;
    t.add('a', 'X');
    std::string s = c.in;
    t.xlate_substr(s, c.start, c.len);
    EXPECT_EQ(s, c.out) << "start " << c.start << " len " << c.len;
}

// A start of 0 uses up one of len on a position that does not exist: 0 with 2 covers positions 0
// and 1 and changes one byte, 0 with 1 changes none. Start and len both at 65535 add up to more
// than 16 bits hold, and the sum must not wrap back into the string.
INSTANTIATE_TEST_SUITE_P(
    Bounds, XlateSubstr,
    ::testing::Values(SubstrCase{"aaaa", 1, 4, "XXXX"}, SubstrCase{"aaaa", 2, 2, "aXXa"},
                      SubstrCase{"aaaa", 4, 1, "aaaX"}, SubstrCase{"aaaa", 1, 0, "aaaa"},
                      SubstrCase{"aaaa", 3, 0, "aaaa"}, SubstrCase{"aaaa", 3, 10, "aaXX"},
                      SubstrCase{"aaaa", 1, 65535, "XXXX"},
                      SubstrCase{"aaaa", 65535, 65535, "aaaa"}, SubstrCase{"aaaa", 5, 1, "aaaa"},
                      SubstrCase{"aaaa", 0, 2, "Xaaa"}, SubstrCase{"aaaa", 0, 1, "aaaa"},
                      SubstrCase{"", 1, 5, ""}));

TEST(XlateSubstrMore, NothingWithoutPairs) {
    Char_Xlat t;
    std::string s = "aaaa";
    t.xlate_substr(s, 1, 4);
    EXPECT_EQ(s, "aaaa");
}

TEST(XlateBuffer, TranslatesTheFirstLenBytes) {
    Char_Xlat t;
    unsigned char buf[] = {'a', 'a', 'a', 'a'};
    t.xlate_buffer(buf, 4);  // no pairs
    EXPECT_EQ(buf[0], 'a');
    t.add('a', 'X');
    t.xlate_buffer(buf, 0);
    EXPECT_EQ(buf[0], 'a');
    t.xlate_buffer(buf, 2);
    EXPECT_EQ(std::string(buf, buf + 4), "XXaa");
    // The table has a pair by now, so it is the null pointer, not an empty count, that has to stop
    // the call.
    t.xlate_buffer(nullptr, 5);  // nothing to translate, nothing touched
}

TEST(XlateBuffer, XlateAndXlateCharIgnoreTheCount) {
    Char_Xlat t;
    // Writing to xlc directly leaves the count at 0. The single-character calls read the entry
    // regardless, while xlate_buffer looks at the count first and returns.
    t.xlc[10] = 20;  // differs, count 0
    EXPECT_EQ(t.xlate(10), 20);
    uint8_t c = 10;
    t.xlate_char(c);
    EXPECT_EQ(c, 20);
    unsigned char buf[] = {10};
    t.xlate_buffer(buf, 1);  // holds no pairs: nothing
    EXPECT_EQ(buf[0], 10);
}

}  // namespace
