// Translation files: reading (error codes, tokens, line ends), writing in the three
// styles, round trips, the remembered file, and input/output failures.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "xlat/xlatec.h"
#include "xlat_test_support.h"

namespace {

using xlat_test::readBytes;
using xlat_test::TempDir;
using xlat_test::writeBytes;

// The tests set up exact bytes in a temporary folder, let Char_Xlat read or write them, and
// compare the resulting error code, count, names and entries. On reading, err is 1 when nothing
// can be opened, 2 for a bad header, 3 for a bad or unfinished pair and 4 when no entry was
// changed, with 3 winning over 4. On writing, 1 means the file cannot be created and 2 that a pair
// line failed. A failed read or header write throws EInOutError instead and leaves err at 0. The
// entries that differ from their own index are counted here apart from size(), because the two can
// disagree.
int differingEntries(const Char_Xlat& t) {
    int n = 0;
    for (int i = 0; i < 256; ++i) n += t.xlc[i] != i;
    return n;
}

// The state a table has after error 1 or 2: each byte maps to itself and both names are gone. err
// is left out, since the callers expect different codes.
void expectInitialState(const Char_Xlat& t) {
    EXPECT_EQ(differingEntries(t), 0);
    EXPECT_EQ(t.size(), 0);
    EXPECT_TRUE(t.name().empty());
    EXPECT_TRUE(t.filename().empty());
}

// Reads `bytes` as a file and returns the table.
Char_Xlat readText(const TempDir& dir, const std::string& bytes) {
    const std::string path = dir.file("in.xlc");
    writeBytes(path, bytes);
    // The table starts with a name, one pair and an error code, so a read that fails to clear any
    // of them shows up. A file with one pair must give size 1, for example, not 2.
    Char_Xlat t(u"left over");
    t.add(1, 2);
    t.set_err(9);
    t.read_from_file(path);
    return t;
}

TEST(ReadFromFile, MissingFileOrFolderIsError1) {
    TempDir dir;
    Char_Xlat t(u"x");
    t.add(5, 6);
    t.read_from_file(dir.file("none.xlc"));
    EXPECT_EQ(t.err, 1);
    expectInitialState(t);
    // A folder exists but is no file to read, so it counts as one that cannot be opened.
    t.read_from_file(dir.path().string());
    EXPECT_EQ(t.err, 1);
    t.read_from_file("");  // no name and none remembered
    EXPECT_EQ(t.err, 1);
}

struct HeaderCase {
    const char* what;
    std::string bytes;
    int err;
    std::string name;
};

// GoogleTest finds this overload by the argument's type and prints the label instead of the raw
// bytes of the case, which may hold control characters.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.what; }

class ReadHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ReadHeader, GivesTheErrorAndName) {
    const HeaderCase& c = GetParam();
    TempDir dir;
    Char_Xlat t = readText(dir, c.bytes);
    EXPECT_EQ(t.err, c.err) << c.what;
    EXPECT_EQ(t.name(), c.name) << c.what;
    // Only a refused header forgets the file. With error 4 the name and path stay, so a later read
    // with an empty name can still find the file.
    if (c.err == 2) {
        expectInitialState(t);
    } else {
        EXPECT_EQ(t.filename(), dir.file("in.xlc")) << c.what;
    }
}

// Three capital letters make the header and the fourth character is skipped unseen, which is why
// "XLCname" gives "ame". Good headers without pairs end in error 4. Some literals are split in two
// because a \x escape takes in every hexadecimal digit that follows: in "\xf6flu" the f would join
// the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadHeader,
    ::testing::Values(HeaderCase{"empty file", "", 2, ""},
                      HeaderCase{"byte-order mark", "\xef\xbb\xbfXLC x\r\n\r\n$41 $42\r\n", 2, ""},
                      HeaderCase{"lower case", "xlc x\r\n\r\n$41 $42\r\n", 2, ""},
                      HeaderCase{"XL only", "XL\r\n$41 $42\r\n", 2, ""},
                      HeaderCase{"Ctrl-Z before the header", "\x1aXLC x\r\n$41 $42\r\n", 2, ""},
                      HeaderCase{"header only",
                                 "XLC Nafn t\xf6"
                                 "flu\r\n",
                                 4,
                                 "Nafn t\xf6"
                                 "flu"},
                      HeaderCase{"header only, no line end", "XLC abc", 4, "abc"},
                      HeaderCase{"XLC and a space", "XLC \r\n\r\n", 4, ""},
                      HeaderCase{"XLC alone", "XLC", 4, ""},
                      HeaderCase{"fourth character not examined", "XLCname\n", 4, "ame"},
                      HeaderCase{"name cut to 64", "XLC " + std::string(100, 'n') + "\r\n", 4,
                                 std::string(64, 'n')},
                      HeaderCase{"LF alone ends a line", "XLC lf\n\n#65 #66\n", 0, "lf"},
                      HeaderCase{"a lone CR is part of the line", "XLC a\rb\r\n", 4, "a\rb"},
                      HeaderCase{"Ctrl-Z in the header",
                                 "XLC ab\x1a"
                                 "cd\r\n#65 #66\r\n",
                                 4, "ab"}));

// `count` is what size() must give, while `entries` lists only the entries worth checking. A code
// paired with itself there, such as {1, 1}, proves that a pair was ignored.
struct PairsCase {
    const char* what;
    std::string body;  // after the header line
    int err;
    int32_t count;
    std::vector<std::pair<int, int>> entries;
};

void PrintTo(const PairsCase& c, std::ostream* os) { *os << c.what; }

class ReadPairs : public ::testing::TestWithParam<PairsCase> {};

TEST_P(ReadPairs, GivesTheErrorCountAndEntries) {
    const PairsCase& c = GetParam();
    TempDir dir;
    // The bodies mostly begin with a line end, which makes the empty second line of a file.
    Char_Xlat t = readText(dir, "XLC test\r\n" + c.body);
    EXPECT_EQ(t.err, c.err) << c.what;
    EXPECT_EQ(t.size(), c.count) << c.what;
    for (const auto& [index, value] : c.entries) {
        EXPECT_EQ(t.xlate(uint8_t(index)), value) << c.what << ": entry " << index;
    }
    EXPECT_EQ(t.name(), "test");
}

// A bad pair is dropped whole and reading goes on: after "#67 #256" the pair "$46 $47" still sets
// 70 to 71. Each pair of two different codes raises the count, even on the same index, and a pair
// of equal codes leaves it alone. So "# #5 $ $6 #x #7 #- #8 #0x #9" sets entry 0 five times,
// counts 5 and ends with 9. The huge numbers are 2^32 + 66 and 2^32 + 65, which would pass as 66
// and 65 if they wrapped at 32 bits. The NUL case gives its length, or the string would stop at
// the NUL.
INSTANTIATE_TEST_SUITE_P(
    Tokens, ReadPairs,
    ::testing::Values(
        PairsCase{"one pair per line", "\r\n#65 #66\r\n#67 #68\r\n", 0, 2, {{65, 66}, {67, 68}}},
        PairsCase{"free form",
                  "* comment line\r\n\r\n  #65\t\t#66 #67 * a comment: #1 #2\r\n#68\r\n\r\n",
                  0,
                  2,
                  {{65, 66}, {67, 68}, {1, 1}}},
        PairsCase{"pairs on the empty second line", "#65 #66\r\n", 0, 1, {{65, 66}}},
        PairsCase{"a comment glued to a token", "\r\n#65 #66*x #1\r\n", 0, 1, {{65, 66}}},
        PairsCase{"three codes", "\r\n#65 #66 #67\r\n", 3, 1, {{65, 66}, {67, 67}}},
        PairsCase{"256 in the middle",
                  "\r\n#65 #66\r\n#67 #256\r\n#68 #69\r\n$46 $47\r\n",
                  3,
                  3,
                  {{65, 66}, {67, 67}, {68, 69}, {70, 71}}},
        PairsCase{"a negative code", "\r\n#-1 #66\r\n#68 #69\r\n", 3, 1, {{68, 69}}},
        PairsCase{"unfinished after an error 3", "\r\n#1 #999\r\n#5\r\n", 3, 0, {}},
        PairsCase{"only pairs to themselves", "\r\n#65 #65\r\n", 4, 0, {}},
        PairsCase{
            "a later pair replaces an earlier", "\r\n#65 #66\r\n#65 #67\r\n", 0, 2, {{65, 67}}},
        PairsCase{
            "the same code twice leaves the count", "\r\n#65 #66\r\n#65 #65\r\n", 0, 1, {{65, 65}}},
        PairsCase{"ab reads as a", "\r\nab #1\r\n", 0, 1, {{97, 1}}},
        PairsCase{"#65, $41 and A are 65",
                  "\r\n#65 #1 $42 #2 C #3\r\n",
                  0,
                  3,
                  {{65, 1}, {66, 2}, {67, 3}}},
        PairsCase{"hexadecimal digits in either case", "\r\n$aB $Cd\r\n", 0, 1, {{0xAB, 0xCD}}},
        PairsCase{"# with a sign or a hexadecimal prefix",
                  "\r\n#+65 #$42 #x43 #0x44 #X45 #0X46 #-$0 #-0x0 #007 #10\r\n",
                  0,
                  4,
                  {{65, 66}, {67, 68}, {69, 70}, {7, 10}}},
        PairsCase{"a number ends where it cannot go on",
                  "\r\n#12abc $4G #0x1g #3-\r\n",
                  0,
                  2,
                  {{12, 4}, {1, 3}}},
        PairsCase{"# or $ alone is 0", "\r\n# #5 $ $6 #x #7 #- #8 #0x #9\r\n", 0, 5, {{0, 9}}},
        PairsCase{"$ takes no sign", "\r\n$-5 #66\r\n", 0, 1, {{0, 66}}},
        PairsCase{"huge numbers stay out of range",
                  "\r\n#4294967362 #66\r\n$100000041 #67\r\n#99999999999999999999999 #1\r\n",
                  3,
                  0,
                  {{65, 65}}},
        PairsCase{"a character above 255 is out of range",
                  "\r\n\x80 A\r\n\x81 B\r\n",
                  3,
                  1,
                  {{0x81, 66}}},
        PairsCase{"a pair split over lines", "\r\n#65\r\n\r\n* c\r\n#66\r\n", 0, 1, {{65, 66}}},
        PairsCase{"LF only", "\n#65 #66\n#67 #68", 0, 2, {{65, 66}, {67, 68}}},
        PairsCase{
            "a lone CR is a character, not a space", "\r\n#65\r#66 #67\r\n", 0, 1, {{65, 67}}},
        PairsCase{"a final CR without LF", "\r\n#65 #66 \r", 3, 1, {{65, 66}}},
        PairsCase{"Ctrl-Z ends the text",
                  "\r\n#65 #66\r\n#67\x1a #68\r\n#69 #70\r\n",
                  3,
                  1,
                  {{65, 66}, {69, 69}}},
        PairsCase{"Ctrl-Z inside a line",
                  "\r\n#65 #66 #67 #6\x1a"
                  "8\r\n",
                  0,
                  2,
                  {{65, 66}, {67, 6}}},
        PairsCase{"NUL bytes are ordinary", std::string("\r\n\0 A\r\n", 7), 0, 1, {{0, 65}}},
        PairsCase{"no pairs at all", "\r\n* nothing here\r\n\r\n", 4, 0, {}}));

TEST(ReadFromFile, AllCodesInOneFileAndACount255) {
    TempDir dir;
    std::string body = "\r\n";
    for (int i = 0; i < 256; ++i)
        body += "#" + std::to_string(i) + " #" + std::to_string(255 - i) + "\r\n";
    Char_Xlat t = readText(dir, "XLC all\r\n" + body);
    EXPECT_EQ(t.err, 0);
    // No i equals 255 - i, so all 256 pairs change an entry, yet the count stops at 255.
    EXPECT_EQ(t.size(), 255);
    EXPECT_EQ(differingEntries(t), 256);
}

// The reader takes the file in pieces of 4096 bytes: a CR LF, a lone CR and a token that
// straddle two pieces read as in one.
TEST(ReadFromFile, LinesAndTokensAcrossTheReadPieces) {
    TempDir dir;
    // Spaces only separate tokens, so the padding moves the text that follows without adding a
    // code.
    auto padTo = [](std::string s, std::size_t n) {
        s.resize(n, ' ');
        return s;
    };
    // With 4095 bytes in front, the CR is the last byte of the first piece and the LF the first
    // byte of the second.
    std::string crlf = padTo("XLC b\r\n\r\n#65 #66", 4095) + "\r\n#70 #71\r\n";
    Char_Xlat t = readText(dir, crlf);
    EXPECT_EQ(t.err, 0);
    EXPECT_EQ(t.size(), 2);
    EXPECT_EQ(t.xlate(70), 71);

    // The 4092 bytes and "#67" put the CR at offset 4095. It does not end the token, so "#68" is
    // swallowed with it and 67 is paired with 69.
    std::string loneCr = padTo("XLC b\r\n\r\n", 4092) + "#67\r#68 #69\r\n";
    ASSERT_EQ(loneCr[4095], '\r');
    t = readText(dir, loneCr);
    EXPECT_EQ(t.err, 0);
    EXPECT_EQ(t.xlate(67), 69);

    // The leading zeros stretch each number over piece borders without changing its value, so
    // digits have to be carried from piece to piece and a long token is not out of range by its
    // length.
    std::string longToken =
        "XLC b\r\n\r\n#" + std::string(10000, '0') + "72 $" + std::string(10000, '0') + "49\r\n";
    t = readText(dir, longToken);
    EXPECT_EQ(t.err, 0);
    EXPECT_EQ(t.xlate(72), 0x49);
}

// Two layouts of the same table must agree with each other and with the built-in preset, name
// included.
TEST(ReadFromFile, FreeFormReadsAsOnePairPerLine) {
    Char_Xlat freeForm, plain;
    freeForm.read_from_file(std::string(TORVEK_FIXTURES_DIR) + "/xlat/win_861_free_form.xlc");
    plain.read_from_file(std::string(TORVEK_FIXTURES_DIR) + "/xlat/win_861_hex.xlc");
    EXPECT_EQ(freeForm.err, 0);
    EXPECT_EQ(plain.err, 0);
    EXPECT_EQ(freeForm.xlc, plain.xlc);
    EXPECT_EQ(freeForm.size(), 25);
    Char_Xlat preset;
    preset.set_win_861();
    EXPECT_EQ(plain.xlc, preset.xlc);
    EXPECT_EQ(plain.name(), preset.name());
}

TEST(ReadFromFile, EmptyNameReadsTheRememberedFileAgain) {
    TempDir dir;
    const std::string path = dir.file("again.xlc");
    writeBytes(path, "XLC first\r\n\r\n#65 #66\r\n");
    Char_Xlat t;
    t.read_from_file(path);
    ASSERT_EQ(t.err, 0);
    writeBytes(path, "XLC second\r\n\r\n#67 #68\r\n");
    // This pair is in neither version of the file, so it must be gone after the second read.
    t.add(1, 2);
    t.read_from_file("");
    EXPECT_EQ(t.err, 0);
    EXPECT_EQ(t.name(), "second");
    EXPECT_EQ(t.filename(), path);
    // Reading replaces the table and does not merge: 65 was set by the first version only and is
    // back to itself.
    EXPECT_EQ(t.xlate(65), 65);
    EXPECT_EQ(t.xlate(1), 1);
    EXPECT_EQ(t.xlate(67), 68);
    EXPECT_EQ(t.size(), 1);

    std::filesystem::remove(path);
    t.read_from_file("");  // the file is gone: error 1, and the name is forgotten
    EXPECT_EQ(t.err, 1);
    expectInitialState(t);
}

TEST(WriteToFile, StylesWriteTheExactLines) {
    TempDir dir;
    Char_Xlat t(u"Nafn");
    // Added in descending order, since the lines must come out by index and not in the order of
    // the calls.
    t.add(225, 160);
    t.add(10, 13);
    const std::string path = dir.file("out.xlc");
    t.write_to_file(path, ctt_type::HEX);
    EXPECT_EQ(readBytes(path), "XLC Nafn\r\n\r\n$0A $0D\r\n$E1 $A0\r\n");
    t.write_to_file(path, ctt_type::DECIMAL);
    EXPECT_EQ(readBytes(path), "XLC Nafn\r\n\r\n#10 #13\r\n#225 #160\r\n");
    t.write_to_file(path, ctt_type::ASCII);
    EXPECT_EQ(readBytes(path), "XLC Nafn\r\n\r\n$0A $0D\r\n\xe1 \xa0\r\n");
    EXPECT_EQ(t.err, 0);
    // Only reading remembers a path. Writing to a named file leaves the remembered name as it was,
    // here empty.
    EXPECT_TRUE(t.filename().empty());
}

TEST(WriteToFile, CharacterStyleUsesHexWhereTheByteWouldNotReadBack) {
    TempDir dir;
    Char_Xlat t;
    t.add('!', ' ');    // 32 and below in hexadecimal
    t.add('#', '$');    // a number
    t.add('*', 'A');    // a comment
    t.add(0x80, 0x81);  // € reads as U+20AC; 0x81 as U+0081
    t.add(0xFF, 0x7F);
    const std::string path = dir.file("out.xlc");
    t.write_to_file(path, ctt_type::ASCII);
    // The choice is made for each code, not for each line: "! $20" and "$80 \x81" mix both forms.
    // A raw 0x80 would read back as 0x20AC, above 255, and the pair would be lost with error 3.
    EXPECT_EQ(readBytes(path),
              "XLC \r\n\r\n! $20\r\n$23 $24\r\n$2A A\r\n$80 \x81\r\n\xff \x7f\r\n");
    Char_Xlat back;
    back.read_from_file(path);
    EXPECT_EQ(back.err, 0);
    EXPECT_EQ(back.xlc, t.xlc);
}

// Every style reads back to the same entries, with a count of the differing entries.
TEST(WriteToFile, RoundTripsInEveryStyle) {
    TempDir dir;
    std::vector<Char_Xlat> tables(4);
    tables[0].set_win_861();
    tables[1].set_ebc_win();
    // As 7 is odd, i * 7 + 3 modulo 256 gives each byte value once (0 to 3, 1 to 10), and it
    // differs from i by the odd number 6i + 3, so no entry keeps its own value. Every byte is thus
    // written both as index and as value.
    for (int i = 0; i < 256; ++i) tables[2].add(uint8_t(i), uint8_t((i * 7 + 3) & 0xFF));
    for (int i = 0; i < 256; ++i) tables[3].add(uint8_t(i), uint8_t(255 - i));
    for (const Char_Xlat& t : tables) {
        for (ctt_type style : {ctt_type::ASCII, ctt_type::HEX, ctt_type::DECIMAL}) {
            // Every pass reuses one name, so a write must replace the longer text of an earlier
            // pass completely.
            const std::string path = dir.file("rt.xlc");
            Char_Xlat w = t;
            w.write_to_file(path, style);
            ASSERT_EQ(w.err, 0);
            Char_Xlat r;
            r.read_from_file(path);
            EXPECT_EQ(r.err, 0) << int(style);
            EXPECT_EQ(r.xlc, t.xlc) << t.name().str() << " style " << int(style);
            // The count after reading comes from the pairs in the file and stops at 255, while the
            // last two tables have 256 differing entries.
            EXPECT_EQ(r.size(), std::min(differingEntries(t), 255));
            EXPECT_EQ(r.name(), t.name());
            EXPECT_EQ(r.filename(), path);
        }
    }
}

// The file is made from the entries that differ now. Here size() is still 1 although 65 is back to
// itself, so only the header is written and reading it gives error 4.
TEST(WriteToFile, EntriesNotHistory) {
    TempDir dir;
    Char_Xlat t;
    t.add(65, 66);
    t.add(65, 65);
    ASSERT_EQ(t.size(), 1);
    const std::string path = dir.file("none.xlc");
    t.write_to_file(path, ctt_type::HEX);
    EXPECT_EQ(readBytes(path), "XLC \r\n\r\n");
    Char_Xlat r;
    r.read_from_file(path);
    EXPECT_EQ(r.err, 4);
}

// A write that succeeds does not clear an earlier error. Whoever wants to judge a write by err has
// to set it to 0 first.
TEST(WriteToFile, KeepsErrAndTheFileName) {
    TempDir dir;
    Char_Xlat t;
    t.add(1, 2);
    t.set_err(3);
    t.write_to_file(dir.file("a.xlc"), ctt_type::DECIMAL);
    EXPECT_EQ(t.err, 3);
    EXPECT_TRUE(t.filename().empty());
}

// The path comes from the earlier read, and the file is rewritten with the old pair and the added
// one.
TEST(WriteToFile, EmptyNameWritesTheRememberedFile) {
    TempDir dir;
    const std::string path = dir.file("own.xlc");
    writeBytes(path, "XLC own\r\n\r\n#65 #66\r\n");
    Char_Xlat t;
    t.read_from_file(path);
    ASSERT_EQ(t.err, 0);
    t.add(67, 68);
    t.write_to_file("", ctt_type::DECIMAL);
    EXPECT_EQ(t.err, 0);
    EXPECT_EQ(readBytes(path), "XLC own\r\n\r\n#65 #66\r\n#67 #68\r\n");
}

TEST(WriteToFile, CannotCreateIsError1) {
    TempDir dir;
    Char_Xlat t;
    t.add(1, 2);
    t.write_to_file(dir.file("no/such/folder.xlc"), ctt_type::HEX);
    EXPECT_EQ(t.err, 1);
    // Without this reset the 1 of the previous write would satisfy the next check, whatever that
    // write did.
    t.set_err(0);
    t.write_to_file(dir.path().string(), ctt_type::HEX);
    EXPECT_EQ(t.err, 1);
    t.set_err(0);
    t.write_to_file("", ctt_type::HEX);  // no name and none remembered
    EXPECT_EQ(t.err, 1);
}

TEST(WriteToFile, ALineBreakInTheNameIsWrittenAsASpace) {
    TempDir dir;
    // Written as they are, the LF would end the header after "two", and the Ctrl-Z would end the
    // text before the pair.
    Char_Xlat t(u"two\nlines\x1a");
    t.add(65, 66);
    const std::string path = dir.file("n.xlc");
    t.write_to_file(path, ctt_type::HEX);
    Char_Xlat r;
    r.read_from_file(path);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.name(), "two lines ");
    EXPECT_EQ(r.xlc, t.xlc);
}

#ifdef __linux__
#include <sys/resource.h>

// /proc/self/mem is a regular file that opens but cannot be read at offset 0.
TEST(InputOutputErrors, AFailedReadThrows) {
    Char_Xlat t;
    try {
        t.read_from_file("/proc/self/mem");
        // Without this the test would pass when nothing is thrown, as the checks in the handler
        // would not run.
        FAIL() << "no exception";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.code().value(), EIO);
    }
    // err alone does not tell that a read failed midway: the exception is the only sign.
    EXPECT_EQ(t.err, 0);
}

// /dev/full accepts the open and refuses every write: the header line throws.
TEST(InputOutputErrors, AFailedHeaderWriteThrows) {
    Char_Xlat t;
    t.add(1, 2);
    try {
        t.write_to_file("/dev/full", ctt_type::HEX);
        FAIL() << "no exception";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.code().value(), ENOSPC);
    }
    EXPECT_EQ(t.err, 0);
}

// A file-size limit lets the header through and stops the pair lines: error 2, and the
// pairs after the failed one are still tried. Run in a child process, which the limit
// does not outlive.
[[noreturn]] void writeUnderAFileSizeLimit(const std::string& path) {
    // By default SIGXFSZ ends the process. Ignored, it lets the write return an error, which is
    // what the table has to handle.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 16;
    setrlimit(RLIMIT_FSIZE, &limit);
    Char_Xlat t(u"L");
    for (int i = 0; i < 10; ++i) t.add(uint8_t(i), uint8_t(i + 100));
    t.write_to_file(path, ctt_type::HEX);
    // Any other error gives an exit code of 10 or more that shows it, such as 13 for error 3.
    // std::exit does not destroy local objects of its callers, so a forked child leaves the
    // parent's folder in place.
    std::exit(t.err == 2 ? 0 : 10 + t.err);
}

// GoogleTest runs suites whose name ends in DeathTest before the others, so the suffix has to
// stay.
TEST(InputOutputErrorsDeathTest, AFailedPairLineIsError2) {
    TempDir dir;
    const std::string path = dir.file("limited.xlc");
    EXPECT_EXIT(writeUnderAFileSizeLimit(path), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(readBytes(path), "XLC L\r\n\r\n$00 $64");  // 16 bytes, the rest refused
}
#endif

}  // namespace
