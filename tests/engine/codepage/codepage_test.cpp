#include <gtest/gtest.h>

#include "engine/codepage/CodePage.h"
#include "engine/table/Errors.h"

using torvek::CodePage;

// Every byte of every code page we read decodes to one character that encodes back to
// the same byte: an untouched value is written back unchanged.
TEST(CodePage, EveryByteRoundTrips) {
    for (int cp : {437, 850, 852, 860, 861, 863, 865, 866, 737, 857, 1250, 1251, 1252, 1253, 1254,
                   1257, 10000}) {
        const CodePage& t = CodePage::get(cp);
        for (int b = 0; b < 256; ++b) {
            auto back = t.fromUnicode(t.toUnicode(static_cast<uint8_t>(b)));
            ASSERT_TRUE(back.has_value()) << cp << " byte " << b;
            EXPECT_EQ(*back, b) << cp << " byte " << b;
        }
    }
}

TEST(CodePage, IcelandicLetters) {
    struct Case {
        int cp;
        uint8_t byte;
        char16_t ch;
    } cases[] = {
        // clang-format off
        {861, 0x8B, u'Ð'}, {861, 0x8C, u'ð'}, {861, 0x8D, u'Þ'},
        {861, 0x95, u'þ'}, {861, 0x97, u'Ý'},
        {437, 0x8D, u'ì'}, {437, 0x8C, u'î'},  // what 861 text looks like read as 437
        {850, 0xD1, u'Ð'}, {850, 0xE8, u'Þ'}, {850, 0x92, u'Æ'},
        {1252, 0xDE, u'Þ'}, {1252, 0xF0, u'ð'}, {437, 0xE6, u'µ'},
        {1252, 0x80, u'€'},
        {1252, 0x81, u'\u0081'},  // an undefined byte keeps its value as a C1 control
        {437, 0x1A, u'\x1A'}, {437, 0x7F, u'\x7F'},  // control bytes stay controls
        // clang-format on
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CodePage::get(c.cp).toUnicode(c.byte), c.ch) << c.cp << " " << int(c.byte);
    }
}

TEST(CodePage, EncodeRefusesWhatTheCodePageCannotHold) {
    std::string out;
    char16_t bad = 0;
    EXPECT_TRUE(CodePage::get(850).encode(u"Þórður", out, &bad));
    EXPECT_EQ(CodePage::get(850).decode(out), u"Þórður");
    EXPECT_FALSE(CodePage::get(437).encode(u"Þórður", out, &bad));
    EXPECT_EQ(bad, u'Þ');
    EXPECT_THROW(CodePage::get(12345), EDatabaseError);
}

TEST(CodePage, MultiByteDecodes) {
    // "中文" in GBK.
    EXPECT_EQ(CodePage::get(936).decode("\xD6\xD0\xCE\xC4"), u"中文");
}

TEST(CodePage, Utf8AndFolding) {
    EXPECT_EQ(torvek::toUtf8(u"Þú ert 😀"), "Þú ert 😀");
    EXPECT_EQ(torvek::fromUtf8("Þú ert 😀"), u"Þú ert 😀");
    EXPECT_EQ(torvek::fromUtf8("a\xC3"), u"a\uFFFD");  // cut in the middle of a character
    EXPECT_EQ(torvek::foldCase(u"ÞÓRÐUR Æ"), u"þórður æ");
    EXPECT_EQ(CodePage::get(861).foldedUnicode(0x8D), u'þ');
}
