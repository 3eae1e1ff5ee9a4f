// The ready-made tables: each is a name and an ordered list of (source, target) pairs,
// loaded by clear, set_name and one add per pair, so that where a source stands twice the
// later pair decides and the count follows the rules of add. Where a pair does not follow
// the two code pages character for character (a sign mapped to its nearest look-alike, a
// control code to the sign a DOS screen shows for it), the list is what the program has
// always used and stays so.
#include <array>
#include <cstddef>
#include <iterator>
#include <span>
#include <string_view>

#include "xlat/xlatec.h"

namespace {

struct Pair {
    uint8_t source;
    uint8_t target;
};

enum class Direction { Forward, Reversed };

// Windows-1252 to code page 861, 25 Icelandic and Nordic letters.
constexpr Pair kWin861[] = {
    {254, 149}, {230, 145}, {240, 140}, {246, 148}, {233, 130},  // þ æ ð ö é
    {253, 152}, {250, 163}, {237, 161}, {243, 162}, {225, 160},  // ý ú í ó á
    {228, 132}, {229, 134}, {235, 137}, {222, 141}, {198, 146},  // ä å ë Þ Æ
    {208, 139}, {214, 153}, {201, 144}, {221, 151}, {218, 167},  // Ð Ö É Ý Ú
    {205, 165}, {211, 166}, {193, 164}, {196, 142}, {197, 143},  // Í Ó Á Ä Å
};

// Code page 850 to Windows-1252.
constexpr Pair k850Win[] = {
    {231, 254}, {208, 240}, {236, 253}, {232, 222}, {209, 208},  // þ ð ý Þ Ð
    {181, 193}, {214, 205}, {224, 211}, {233, 218}, {237, 221},  // Á Í Ó Ú Ý
    {145, 230}, {148, 246}, {130, 233}, {163, 250}, {161, 237},  // æ ö é ú í
    {162, 243}, {160, 225}, {132, 228}, {134, 229}, {137, 235},  // ó á ä å ë
    {146, 198}, {153, 214}, {144, 201}, {142, 196}, {143, 197},  // Æ Ö É Ä Å
};

// Code page 850 to code page 861: the letters whose codes differ between the two.
constexpr Pair k850861[] = {
    {231, 149}, {208, 140}, {236, 152}, {232, 141}, {209, 139},  // þ ð ý Þ Ð
    {181, 164}, {214, 165}, {224, 166}, {233, 167}, {237, 151},  // Á Í Ó Ú Ý
};

// HP Roman-8 to code page 861.
constexpr Pair kRom861[] = {
    {196, 160}, {197, 130}, {213, 161}, {198, 162}, {199, 163},  // á é í ó ú
    {178, 152}, {241, 149}, {215, 145}, {206, 148}, {228, 140},  // ý þ æ ö ð
    {240, 141}, {211, 146}, {218, 153}, {227, 139}, {224, 164},  // Þ Æ Ö Ð Á
    {220, 144}, {229, 165}, {231, 166}, {237, 167}, {177, 151},  // É Í Ó Ú Ý
    {248, 171}, {247, 172}, {252, 254},                          // ½ ¼ ■
};

// Code page 861 to Mac OS Icelandic. The last three all go to the bullet, so the way
// back leaves out the first two of them (see kMacFrom861Skipped).
constexpr Pair k861Mac[] = {
    {160, 135}, {130, 142}, {161, 146}, {162, 151}, {163, 156},  //  1 á é í ó ú
    {152, 224}, {149, 223}, {145, 190}, {148, 154}, {140, 221},  //  6 ý þ æ ö ð
    {164, 231}, {144, 131}, {165, 234}, {166, 238}, {167, 242},  // 11 Á É Í Ó Ú
    {151, 160}, {141, 222}, {146, 174}, {153, 133}, {139, 220},  // 16 Ý Þ Æ Ö Ð
    {240, 227}, {21, 164},  {225, 167}, {134, 140}, {143, 129},  // 21 ≡„ §  ß å Å
    {155, 191}, {157, 175}, {129, 159}, {154, 134}, {132, 138},  // 26 ø Ø ü Ü ä
    {142, 128}, {137, 145}, {131, 137}, {133, 136}, {135, 141},  // 31 Ä ë â à ç
    {128, 130}, {138, 143}, {136, 144}, {168, 192}, {173, 193},  // 36 Ç è ê ¿ ¡
    {159, 196}, {174, 199}, {175, 200}, {236, 176}, {156, 163},  // 41 ƒ « » ∞ £
    {227, 185}, {228, 183}, {234, 189}, {235, 182}, {241, 177},  // 46 π Σ Ω δ ±
    {242, 179}, {243, 178}, {246, 214}, {247, 197}, {248, 251},  // 51 ≥ ≤ ÷ ≈ °
    {251, 195}, {7, 165},   {250, 165}, {254, 165},              // 56 √ • · ■
};
// 1-based positions in k861Mac whose reversal the Mac to 861 table leaves out, so that
// the bullet goes back to the square only.
constexpr std::size_t kMacFrom861Skipped[] = {57, 58};

// Mac OS Icelandic to Windows-1252. Þ has the same code in both (222).
constexpr Pair kMacWin[] = {
    {135, 225}, {142, 233}, {146, 237}, {151, 243}, {156, 250},  // á é í ó ú
    {224, 253}, {223, 254}, {190, 230}, {154, 246}, {221, 240},  // ý þ æ ö ð
    {231, 193}, {131, 201}, {234, 205}, {238, 211}, {242, 218},  // Á É Í Ó Ú
    {160, 221}, {222, 222}, {174, 198}, {133, 214}, {220, 208},  // Ý Þ Æ Ö Ð
};

// EBCDIC code page 871 (Icelandic) to Windows-1252, as runs of consecutive sources
// paired with consecutive targets.
struct Run {
    uint8_t source;
    uint8_t target;
    uint8_t length;
};
constexpr Run kEbcWinRuns[] = {
    {64, 32, 1},                                                 // space
    {129, 97, 9},  {145, 106, 9}, {162, 115, 8},                 // a-i j-r s-z
    {69, 225, 1},  {81, 233, 1},  {85, 237, 1},  {206, 243, 1},  // á é í ó
    {222, 250, 1}, {141, 253, 1}, {192, 254, 1}, {208, 230, 1},  // ú ý þ æ
    {161, 246, 1}, {121, 240, 1},                                // ö ð
    {193, 65, 9},  {209, 74, 9},  {226, 83, 8},                  // A-I J-R S-Z
    {101, 193, 1}, {113, 201, 1}, {117, 205, 1}, {238, 211, 1},  // Á É Í Ó
    {254, 218, 1}, {173, 221, 1}, {74, 222, 1},  {90, 198, 1},   // Ú Ý Þ Æ
    {95, 214, 1},  {124, 208, 1},                                // Ö Ð
    {240, 48, 10},                                               // 0-9
    {67, 228, 1},  {70, 227, 1},  {71, 229, 1},  {72, 231, 1},   // ä ã å ç
    {73, 241, 1},  {75, 46, 1},   {76, 60, 1},   {77, 40, 1},    // ñ . < (
    {78, 43, 1},   {79, 33, 1},   {80, 38, 1},   {83, 235, 1},   // + ! & ë
    {84, 232, 1},  {87, 239, 1},  {89, 223, 1},  {91, 36, 1},    // è ï ß $
    {92, 42, 1},   {93, 41, 1},   {94, 59, 1},   {96, 45, 1},    // * ) ; -
    {97, 47, 1},   {99, 196, 1},  {102, 195, 1}, {103, 197, 1},  // / Ä Ã Å
    {104, 199, 1}, {105, 209, 1}, {107, 44, 1},  {108, 37, 1},   // Ç Ñ , %
    {109, 95, 1},  {110, 62, 1},  {111, 63, 1},  {115, 203, 1},  // _ > ? Ë
    {116, 200, 1}, {119, 207, 1}, {122, 58, 1},  {123, 35, 1},   // È Ï : #
    {125, 39, 1},  {126, 61, 1},  {127, 34, 1},  {220, 252, 1},  // ' = " ü
    {252, 220, 1}, {112, 248, 1}, {128, 216, 1},                 // Ü ø Ø
    {21, 13, 1},   {22, 8, 1},    {5, 9, 1},                     // NEL>CR BS TAB
};

constexpr std::size_t pairCount(std::span<const Run> runs) {
    std::size_t n = 0;
    for (const Run& r : runs) n += r.length;
    return n;
}

template <std::size_t N>
constexpr std::array<Pair, N> expand(std::span<const Run> runs) {
    std::array<Pair, N> out{};
    std::size_t k = 0;
    for (const Run& r : runs) {
        for (uint8_t i = 0; i < r.length; ++i) {
            out[k++] = Pair{uint8_t(r.source + i), uint8_t(r.target + i)};
        }
    }
    return out;
}

static_assert(std::size(kWin861) == 25 && std::size(k850Win) == 25);
static_assert(std::size(k850861) == 10 && std::size(kRom861) == 23);
static_assert(std::size(k861Mac) == 59 && std::size(kMacWin) == 20);

constexpr std::size_t kEbcWinCount = pairCount(kEbcWinRuns);
static_assert(kEbcWinCount == 129);
constexpr std::array<Pair, kEbcWinCount> kEbcWin = expand<kEbcWinCount>(kEbcWinRuns);

bool isSkipped(std::size_t position, std::span<const std::size_t> skipped) {
    for (std::size_t s : skipped) {
        if (s == position) return true;
    }
    return false;
}

void load(Char_Xlat& t, std::u16string_view name, std::span<const Pair> pairs, Direction direction,
          std::span<const std::size_t> skipped = {}) {
    t.clear();
    t.set_name(name);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (isSkipped(i + 1, skipped)) continue;
        const Pair& p = pairs[i];
        if (direction == Direction::Forward) {
            t.add(p.source, p.target);
        } else {
            t.add(p.target, p.source);
        }
    }
}

}  // namespace

void Char_Xlat::set_win_861() { load(*this, u"Windows --> CP861", kWin861, Direction::Forward); }
void Char_Xlat::set_861_win() { load(*this, u"CP861 --> Windows", kWin861, Direction::Reversed); }
void Char_Xlat::set_850_win() { load(*this, u"CP850 --> Windows", k850Win, Direction::Forward); }
void Char_Xlat::set_850_861() {
    load(*this, u"Code Page 850 --> 861", k850861, Direction::Forward);
}
void Char_Xlat::set_861_850() {
    load(*this, u"Code Page 861 --> 850", k850861, Direction::Reversed);
}
void Char_Xlat::set_rom_861() { load(*this, u"Roman8 --> CP861", kRom861, Direction::Forward); }
void Char_Xlat::set_861_rom() { load(*this, u"CP861 --> Roman8", kRom861, Direction::Reversed); }
void Char_Xlat::set_861_mac() { load(*this, u"CP861 --> Mac", k861Mac, Direction::Forward); }
void Char_Xlat::set_mac_861() {
    load(*this, u"Mac --> CP861", k861Mac, Direction::Reversed, kMacFrom861Skipped);
}
void Char_Xlat::set_mac_win() { load(*this, u"Mac --> Win", kMacWin, Direction::Forward); }
void Char_Xlat::set_ebc_win() { load(*this, u"EBCDIC --> Win", kEbcWin, Direction::Forward); }
void Char_Xlat::set_win_ebc() { load(*this, u"Win --> EBCDIC", kEbcWin, Direction::Reversed); }
