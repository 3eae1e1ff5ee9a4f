// The ready-made tables: names, counts, a few entries each, and every entry against the
// two code pages as Python's codecs and ICU give them. The pairs that do not follow the
// code pages character for character are listed with the values the program uses.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "xlat/ansi_codepage.h"
#include "xlat/xlatec.h"
#include "xlat_test_support.h"

namespace {

using Preset = void (Char_Xlat::*)();

// One row drives both Presets tests. An index is a code in source_page and its value the code it
// becomes in target_page. count is held against the running size(), differing against a census of
// xlc, so a pair added twice would raise the first and not the second.
struct PresetCase {
    const char* op;
    Preset load;
    const char* name;
    int32_t count;
    int differing;  // entries that differ from their index
    std::vector<std::pair<int, int>> entries;
    const char* source_page;
    const char* target_page;
    // Entries whose source and target characters differ in the code pages, with the
    // target the table holds.
    std::map<int, int> not_by_code_page;
};

// googletest finds this by argument-dependent lookup and prints the loader's name in failures
// instead of the struct's raw bytes.
void PrintTo(const PresetCase& c, std::ostream* os) { *os << c.op; }

int differingEntries(const Char_Xlat& t) {
    int n = 0;
    for (int i = 0; i < 256; ++i) n += t.xlc[i] != i;
    return n;
}

const std::map<int, int> k861MacOwn = {
    {240, 227},  // ≡ to „
    {21, 164},   // control 21 (§ on a DOS screen) to §
    {228, 183},  // Σ to ∑
    {235, 182},  // δ to ∂
    {248, 251},  // ° to ˚
    {7, 165},    // control 7 (• on a DOS screen) to •
    {250, 165},  // · to •
    {254, 165},  // ■ to •
};
// Code 165 can go back to one code only, so of 7, 250 and 254 just 254 stands here. That drops two
// of the eight pairs above, the same two that separate the Mac counts 59 and 57 below.
const std::map<int, int> kMac861Own = {
    {227, 240}, {164, 21}, {183, 228}, {182, 235}, {251, 248}, {165, 254},
};

const std::vector<PresetCase> kPresets = {
    {"set_win_861",
     &Char_Xlat::set_win_861,
     "Windows --> CP861",
     25,
     25,
     {{254, 149}, {225, 160}, {197, 143}, {65, 65}},
     "cp1252",
     "cp861",
     {}},
    {"set_861_win",
     &Char_Xlat::set_861_win,
     "CP861 --> Windows",
     25,
     25,
     {{149, 254}, {160, 225}, {143, 197}},
     "cp861",
     "cp1252",
     {}},
    {"set_850_win",
     &Char_Xlat::set_850_win,
     "CP850 --> Windows",
     25,
     25,
     {{231, 254}, {181, 193}, {143, 197}},
     "cp850",
     "cp1252",
     {}},
    {"set_850_861",
     &Char_Xlat::set_850_861,
     "Code Page 850 --> 861",
     10,
     10,
     {{231, 149}, {237, 151}, {130, 130}},
     "cp850",
     "cp861",
     {}},
    {"set_861_850",
     &Char_Xlat::set_861_850,
     "Code Page 861 --> 850",
     10,
     10,
     {{149, 231}, {151, 237}},
     "cp861",
     "cp850",
     {}},
    {"set_rom_861",
     &Char_Xlat::set_rom_861,
     "Roman8 --> CP861",
     23,
     23,
     {{196, 160}, {177, 151}, {252, 254}},
     "hp-roman8",
     "cp861",
     {}},
    {"set_861_rom",
     &Char_Xlat::set_861_rom,
     "CP861 --> Roman8",
     23,
     23,
     {{160, 196}, {151, 177}, {254, 252}},
     "cp861",
     "hp-roman8",
     {}},
    {"set_861_mac",
     &Char_Xlat::set_861_mac,
     "CP861 --> Mac",
     59,
     59,
     {{160, 135}, {7, 165}, {250, 165}, {254, 165}, {21, 164}},
     "cp861",
     "mac-iceland",
     k861MacOwn},
    {"set_mac_861",
     &Char_Xlat::set_mac_861,
     "Mac --> CP861",
     57,
     57,
     {{135, 160}, {165, 254}, {164, 21}},
     "mac-iceland",
     "cp861",
     kMac861Own},
    {"set_mac_win",
     &Char_Xlat::set_mac_win,
     "Mac --> Win",
     19,
     19,
     {{135, 225}, {222, 222}, {220, 208}},
     "mac-iceland",
     "cp1252",
     {}},
    {"set_ebc_win",
     &Char_Xlat::set_ebc_win,
     "EBCDIC --> Win",
     129,
     129,
     {{64, 32}, {73, 241}, {105, 209}, {129, 97}, {233, 90}, {249, 57}, {5, 9}},
     "cp871",
     "cp1252",
     {{21, 13}}},  // NEL to CR
    {"set_win_ebc",
     &Char_Xlat::set_win_ebc,
     "Win --> EBCDIC",
     129,
     129,
     {{32, 64}, {241, 73}, {209, 105}, {97, 129}, {90, 233}, {9, 5}},
     "cp1252",
     "cp871",
     {{13, 21}}},  // CR to NEL
};

class Presets : public ::testing::TestWithParam<PresetCase> {};

TEST_P(Presets, NameCountAndEntries) {
    const PresetCase& c = GetParam();
    Char_Xlat t;
    (t.*c.load)();
    EXPECT_EQ(t.name(), c.name);
    EXPECT_EQ(t.size(), c.count);
    EXPECT_EQ(differingEntries(t), c.differing);
    EXPECT_EQ(t.err, 0);
    EXPECT_TRUE(t.filename().empty());
    // An entry equal to its index, such as 65 or 222, checks that the preset leaves that code
    // alone.
    for (const auto& [index, value] : c.entries) {
        EXPECT_EQ(t.xlate(uint8_t(index)), value) << "entry " << index;
    }
}

// Both codes of a pair must decode to the same character. In set_win_861, for instance, 225 is á
// in cp1252 and its target 160 is á in cp861.
TEST_P(Presets, EntriesFollowTheCodePages) {
    const PresetCase& c = GetParam();
    const xlat_test::CodePageMap from = xlat_test::loadCodePage(c.source_page);
    const xlat_test::CodePageMap to = xlat_test::loadCodePage(c.target_page);
    Char_Xlat t;
    (t.*c.load)();
    for (int i = 0; i < 256; ++i) {
        // Codes the preset leaves alone may stand for different characters in the two pages, so
        // they are passed over. A pair that went missing shows up in the counts of the test above,
        // not here.
        if (t.xlc[i] == i) continue;
        if (auto own = c.not_by_code_page.find(i); own != c.not_by_code_page.end()) {
            EXPECT_EQ(t.xlc[i], own->second) << "entry " << i;
            continue;
        }
        // These have to be ASSERTs: the line after them dereferences both optionals, which is
        // undefined when a page has no character for the code.
        ASSERT_TRUE(from[i].has_value()) << c.source_page << " " << i;
        ASSERT_TRUE(to[t.xlc[i]].has_value()) << c.target_page << " " << int(t.xlc[i]);
        EXPECT_EQ(int(*from[i]), int(*to[t.xlc[i]]))
            << "entry " << i << " -> " << int(t.xlc[i]) << " (" << c.source_page << " to "
            << c.target_page << ")";
    }
    // The loop above skips entries equal to their index, so a listed pair that the table had lost
    // would slip through it. This pass looks up every listed pair whatever the entry holds.
    for (const auto& [index, value] : c.not_by_code_page) {
        EXPECT_EQ(t.xlc[index], value) << "listed entry " << index;
    }
}

// The op string becomes part of the test name, so it must be unique and hold only ASCII letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, Presets, ::testing::ValuesIn(kPresets),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.op); });

// A reversed table holds the pairs of its forward table the other way round.
TEST(PresetsReversed, AreTheInverseOfTheirForwardTables) {
    // The Mac tables cannot join this list: 7, 250 and 254 all become 165, and one entry cannot
    // lead back to three codes.
    const std::vector<std::pair<Preset, Preset>> couples = {
        {&Char_Xlat::set_win_861, &Char_Xlat::set_861_win},
        {&Char_Xlat::set_850_861, &Char_Xlat::set_861_850},
        {&Char_Xlat::set_rom_861, &Char_Xlat::set_861_rom},
        {&Char_Xlat::set_ebc_win, &Char_Xlat::set_win_ebc},
    };
    for (const auto& [forward, reversed] : couples) {
        Char_Xlat f, r;
        (f.*forward)();
        (r.*reversed)();
        for (int i = 0; i < 256; ++i) {
            // Only the forward pairs are walked. An extra pair in the reversed table would still
            // be noticed, because kPresets expects equal numbers of differing entries on both
            // sides: 25, 10, 23 and 129.
            if (f.xlc[i] != i) {
                EXPECT_EQ(r.xlc[f.xlc[i]], i) << f.name().str() << " " << i;
            }
        }
    }
}

TEST(PresetsMac, TheBulletGoesBackToTheSquareOnly) {
    Char_Xlat t;
    t.set_mac_861();
    EXPECT_EQ(t.xlate(165), 254);
    // Loaded over the first preset with no clear() between, so the loader itself has to replace
    // the old entries.
    t.set_861_mac();
    EXPECT_EQ(t.xlate(7), 165);
    EXPECT_EQ(t.xlate(250), 165);
    EXPECT_EQ(t.xlate(254), 165);
}

TEST(PresetsMac, ThornKeepsItsCodeFromMacToWindows) {
    Char_Xlat t;
    t.set_mac_win();
    // Capital thorn is 222 in both pages, so it makes no pair and is not among the 19.
    EXPECT_EQ(t.size(), 19);
    EXPECT_EQ(differingEntries(t), 19);
    EXPECT_EQ(t.xlate(222), 222);
}

TEST(PresetsReplace, EverythingThatWasThere) {
    xlat_test::TempDir dir;
    const std::string path = dir.file("t.xlc");
    xlat_test::writeBytes(path, "XLC old\r\n\r\n#1 #2\r\n#3 #300\r\n");
    Char_Xlat t;
    t.read_from_file(path);
    // The file holds a value of 300, more than a byte can take. These ASSERTs make sure an error
    // and a filename are really there before the preset has to wipe them.
    ASSERT_EQ(t.err, 3);
    ASSERT_EQ(t.filename(), path);
    t.set_850_861();
    EXPECT_EQ(t.err, 0);
    EXPECT_TRUE(t.filename().empty());
    // The file pairs 1 with 2, so a 2 here would mean that an old entry survived the preset.
    EXPECT_EQ(t.xlate(1), 1);
    EXPECT_EQ(t.size(), 10);
    EXPECT_EQ(t.name(), "Code Page 850 --> 861");
}

// The ANSI code page against Python's Windows-1252 codec, and its five undefined bytes.
TEST(AnsiCodePage, IsWindows1252WithC1ControlsInItsGaps) {
    const xlat_test::CodePageMap cp1252 = xlat_test::loadCodePage("cp1252");
    for (int b = 0; b < 256; ++b) {
        const char16_t u = xlat_ansi::to_utf16(uint8_t(b));
        if (cp1252[b]) {
            EXPECT_EQ(int(u), int(*cp1252[b])) << b;
        } else {
            EXPECT_TRUE(b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) << b;
            EXPECT_EQ(int(u), b);
        }
        // Holds for the five gaps as well: 0x81 becomes U+0081 and comes back as 0x81.
        EXPECT_EQ(xlat_ansi::from_utf16(u), b);
    }
    EXPECT_EQ(xlat_ansi::from_utf16(u'\u0100'), '?');
    EXPECT_EQ(xlat_ansi::from_utf16(u'\u0085'), '?');  // a C1 control Windows-1252 maps
}

}  // namespace
