/*
 * Compiles the text of a dBASE-family index key or FOR condition into a tree of nodes, evaluates
 * that tree against raw record bytes, and turns the result into the key bytes an index format
 * stores. The parser cuts the text into tokens, climbs from the loosest operator to the tightest,
 * and settles the kind and greatest width of each node as it builds, so that mistakes of type
 * surface while compiling. Evaluation then walks the tree with a pointer to one record; text is
 * appended to a single shared buffer, and a false return stands for null. An IndexExpression holds
 * the finished tree and brings character results to one fixed width. Its KeyValue goes on to
 * encodeKey together with the tag's description, since length, null handling and byte order depend
 * on the format. The compiled tree points into the DbaseLayout it was built from, so the layout
 * has to outlive it.
 */
#include "engine/dbase/IndexExpression.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/codepage/CodePage.h"
#include "engine/dbase/DbaseBytes.h"
#include "engine/dbase/DbaseValues.h"
#include "engine/table/Errors.h"
#include "engine/table/Value.h"

namespace torvek::dbase {

namespace {

// Julian day number of 1970-01-01, the day the calendar helpers count from.
constexpr int64_t kJulian1970 = 2'440'588;

// ---------------------------------------------------------------------------------------
// Case tables: one byte to one byte in the table's code page. A letter whose other case
// is not in the code page (or is not a single character) keeps its byte, so ß stays ß.

struct CaseTables {
    std::array<uint8_t, 256> upper{};
    std::array<uint8_t, 256> lower{};
};

// The tables are built on the first request for a code page number and kept until the program
// ends. They are held by pointer and not erased, so the returned reference stays good after the
// lock is released, and text nodes can keep pointers into it.
const CaseTables& caseTables(const CodePage& cp) {
    static std::mutex lock;
    static std::map<int, std::unique_ptr<CaseTables>> tables;
    std::lock_guard<std::mutex> guard(lock);
    auto& slot = tables[cp.number()];
    if (!slot) {
        slot = std::make_unique<CaseTables>();
        for (int b = 0; b < 256; ++b) {
            const auto byte = static_cast<uint8_t>(b);
            // Both entries start as the byte itself; the steps below replace one of them when a
            // usable counterpart is found, and every early continue leaves the byte unchanged.
            slot->upper[byte] = slot->lower[byte] = byte;
            if (b < 0x80) {
                if (b >= 'a' && b <= 'z') slot->upper[byte] = static_cast<uint8_t>(b - 32);
                if (b >= 'A' && b <= 'Z') slot->lower[byte] = static_cast<uint8_t>(b + 32);
                continue;
            }
            const char16_t c = cp.toUnicode(byte);
            // U+FFFD means the byte has no character, and a surrogate is half of one; neither has
            // a case to look up.
            if (c == 0xFFFD || (c >= 0xD800 && c <= 0xDFFF)) continue;
            const auto up = static_cast<UChar32>(u_toupper(c));
            const auto low = static_cast<UChar32>(u_tolower(c));
            if (up != c && up <= 0xFFFF) {
                // The byte found must decode back to the very letter asked for. Without that check
                // a code page that answers with a near match would put a different letter into the
                // keys.
                if (auto back = cp.fromUnicode(static_cast<char16_t>(up)))
                    if (cp.toUnicode(*back) == up) slot->upper[byte] = *back;
            }
            if (low != c && low <= 0xFFFF) {
                if (auto back = cp.fromUnicode(static_cast<char16_t>(low)))
                    if (cp.toUnicode(*back) == low) slot->lower[byte] = *back;
            }
        }
    }
    return *slot;
}

// ---------------------------------------------------------------------------------------
// Numbers as STR() shows them: rounded half away from zero on the decimal digits of the
// value (so 2.675 gives 2.68, as the xBase programs show it), right-aligned in `len`
// characters, asterisks when it does not fit.

void appendStr(double v, int len, int dec, std::string& out) {
    // A width of zero or less adds nothing at all, not even asterisks.
    if (len <= 0) return;
    if (!std::isfinite(v)) {
        out.append(static_cast<size_t>(len), '*');
        return;
    }
    // 15 significant digits: what a double holds of the decimal text it was read from.
    char sci[40];
    // For 2.675 this prints 2.67500000000000e+00, although the double lies slightly below 2.675.
    // The digits become 267500000000000 with exponent 0, so with two decimals three digits are
    // kept, the fourth is a 5, and 267 goes up to 268, shown as 2.68.
    std::snprintf(sci, sizeof sci, "%.14e", std::fabs(v));
    std::string digits;
    digits.reserve(16);
    const char* p = sci;
    // Collecting digits and nothing else skips the decimal point, whatever character the C locale
    // uses for it.
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits.push_back(*p);
    int exponent = 0;
    // from_chars accepts a minus sign but not a plus, so the plus of e+00 is stepped over first.
    if (*p == 'e') std::from_chars(p + 1 + (p[1] == '+'), sci + std::strlen(sci), exponent);
    // value = 0.d1d2d3... x 10^(exponent + 1)
    int intDigits = exponent + 1;
    int keep = intDigits + dec;  // digits kept before rounding
    // The first digit lies more than one place beyond the last decimal shown, so it cannot round
    // up: 0.001 with one decimal has intDigits -2 and keep -1, and gives 0.0.
    if (keep < 0) {
        digits.clear();
        keep = 0;
    } else if (keep < static_cast<int>(digits.size())) {
        // When keep is 0 the first digit alone decides. For 0.06 with one decimal no digit is
        // kept, the 6 rounds up, and the carry below supplies the 1 of 0.1.
        const bool up = digits[static_cast<size_t>(keep)] >= '5';
        digits.resize(static_cast<size_t>(keep));
        if (up) {
            int i = keep - 1;
            while (i >= 0 && digits[static_cast<size_t>(i)] == '9')
                digits[static_cast<size_t>(i--)] = '0';
            if (i >= 0) {
                ++digits[static_cast<size_t>(i)];
            } else {
                // The carry ran past the first digit, so the number gains a place: 9.99 with one
                // decimal keeps 99, which turns to 00 and then 100, and with intDigits now 2 it
                // reads 10.0. Both counters must move along with the inserted digit, or the point
                // would land in the wrong place.
                digits.insert(digits.begin(), '1');
                ++intDigits;
                ++keep;
            }
        }
    }
    while (static_cast<int>(digits.size()) < keep) digits.push_back('0');
    // Tested after rounding, so that -0.001 with one decimal shows 0.0 and not -0.0. An empty
    // digit list counts as zero too.
    bool zero = std::all_of(digits.begin(), digits.end(), [](char c) { return c == '0'; });

    char text[400];
    size_t n = 0;
    if (v < 0 && !zero) text[n++] = '-';
    if (intDigits <= 0) {
        text[n++] = '0';
    } else {
        if (intDigits > 300) {
            out.append(static_cast<size_t>(len), '*');
            return;
        }
        for (int i = 0; i < intDigits; ++i) text[n++] = digits[static_cast<size_t>(i)];
    }
    if (dec > 0) {
        text[n++] = '.';
        for (int i = 0; i < dec; ++i) {
            const int at = intDigits + i;
            // A negative index stands for the zeros between the point and the first significant
            // digit: 0.05 with two decimals has intDigits -1, so the first decimal is such a zero
            // and the second is digit 0, the 5.
            text[n++] = at < 0 ? '0' : digits[static_cast<size_t>(at)];
        }
    }
    if (n > static_cast<size_t>(len)) {
        out.append(static_cast<size_t>(len), '*');
        return;
    }
    out.append(static_cast<size_t>(len) - n, ' ');
    out.append(text, n);
}

// "YYYYMMDD" of a Julian day number; blanks for 0.
void appendDtos(int64_t julian, std::string& out) {
    // Day 0 is how this file holds a blank date; it becomes eight blanks, the same length as a
    // real date, so that keys joined from several parts keep their columns.
    if (julian == 0) {
        out.append(8, ' ');
        return;
    }
    int64_t y = 0;
    unsigned m = 0, d = 0;
    // The calendar helper counts from 1970, so the Julian number is shifted first: 2440588 becomes
    // day 0 and prints as 19700101.
    civilFromDays(julian - kJulian1970, y, m, d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04lld%02u%02u", static_cast<long long>(y), m, d);
    out.append(buf, 8);
}

// ---------------------------------------------------------------------------------------
// The tree. Each node has the kind of its result; text nodes append their text (its
// natural length, at most `width` bytes) to the caller's buffer. Every evaluation
// returns false for a Visual FoxPro null.

struct Node {
    // Set by the parser before the node is handed on. It tells callers which of the four
    // evaluators to ask, and one node has the same kind for every record.
    KeyKind kind = KeyKind::Character;
    size_t width = 0;  // character results: the most bytes any record gives
    virtual ~Node() = default;
    // The defaults answer null, so asking a node for a kind it does not produce yields no value. A
    // text evaluation that returns false may already have appended part of its text; callers have
    // to pass the false on or drop the buffer, as evaluate does.
    virtual bool text(const uint8_t*, std::string&) const { return false; }
    virtual bool number(const uint8_t*, double&) const { return false; }
    virtual bool date(const uint8_t*, int64_t&) const { return false; }
    virtual bool logical(const uint8_t*, bool&) const { return false; }
    // A number known when the expression is compiled (STR widths, SUBSTR lengths).
    virtual bool constant(double&) const { return false; }
};

using NodePtr = std::unique_ptr<Node>;

// --- leaves ---

struct FieldNode : Node {
    // Both pointers lead into the layout given to the parser. Neither the layout nor its list of
    // fields may be moved or rebuilt while the expression is in use.
    const DbaseLayout* layout = nullptr;
    const DbaseField* field = nullptr;
    // Position in layout->fields, hidden fields counted; IndexExpression hands it out as bareField
    // when the whole expression is this one field.
    int index = -1;
    // Selects the big-endian, sign-adjusted number forms of level 7 tables instead of the plain
    // little-endian ones.
    bool level7 = false;

    bool isNull(const uint8_t* rec) const { return nullFlagSet(*layout, *field, rec); }
    const uint8_t* at(const uint8_t* rec) const { return rec + field->offset; }

    bool text(const uint8_t* rec, std::string& out) const override {
        if (isNull(rec)) return false;
        // A Varchar gives just its stored bytes, while a Character field gives its full width with
        // the padding blanks. LEN and concatenation therefore see different lengths for the two
        // types.
        if (field->type == 'V') {
            std::string_view s = storedText(*layout, *field, rec);
            out.append(s.data(), s.size());
        } else {
            out.append(reinterpret_cast<const char*>(at(rec)), field->width);
        }
        return true;
    }
    bool number(const uint8_t* rec, double& v) const override {
        if (isNull(rec)) return false;
        const uint8_t* p = at(rec);
        switch (field->type) {
            case 'N':
            case 'F': {
                std::string_view s(reinterpret_cast<const char*>(p), field->width);
                if (!numberFromText(s, v)) v = 0;  // blank: the xBase programs read 0
                return true;
            }
            case 'I':
            case '+':
                if (level7) {
                    const uint32_t raw = be32(p);
                    // Level 7 integers are big-endian with the sign bit flipped: 0x80000005 is 5
                    // and 0x7FFFFFFF is -1. Four zero bytes mark a blank field, which is read as 0
                    // here instead of as the lowest integer.
                    v = raw == 0 ? 0 : static_cast<double>(static_cast<int32_t>(raw ^ 0x80000000u));
                } else {
                    v = static_cast<double>(static_cast<int32_t>(le32(p)));
                }
                return true;
            case 'O':
                if (level7) {
                    uint64_t raw = be64(p);
                    // Eight zero bytes are a blank field and count as 0; sent through the
                    // conversion below they would come out as a NaN.
                    if (raw == 0) {
                        v = 0;
                        return true;
                    }
                    // Undoes the sortable form, the same one putOrderedDouble writes: a set top
                    // bit means zero or more and is cleared, otherwise the number was negative and
                    // every bit is flipped back. So 0xBFF0000000000000 becomes 0x3FF0000000000000,
                    // which is 1.0.
                    raw = (raw & 0x8000000000000000ull) ? (raw & 0x7FFFFFFFFFFFFFFFull) : ~raw;
                    v = doubleFromBits(raw);
                    return true;
                }
                [[fallthrough]];
            case 'B': v = doubleFromBits(le64(p)); return true;
            // Currency is a 64-bit integer counting ten-thousandths, so a stored 12345 is 1.2345.
            case 'Y': v = static_cast<double>(static_cast<int64_t>(le64(p))) / 10000.0; return true;
            default: return false;
        }
    }
    // False is returned for a null field and for nothing else; blank, damaged and impossible dates
    // come back as true with day 0, and DTOS, EMPTY and YEAR test for that 0.
    bool date(const uint8_t* rec, int64_t& julian) const override {
        if (isNull(rec)) return false;
        const uint8_t* p = at(rec);
        julian = 0;
        int v[8];
        for (int i = 0; i < 8; ++i) {
            if (p[i] < '0' || p[i] > '9') return true;  // blank or damaged: a blank date
            v[i] = p[i] - '0';
        }
        const int64_t y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
        const auto m = static_cast<unsigned>(v[4] * 10 + v[5]);
        const auto d = static_cast<unsigned>(v[6] * 10 + v[7]);
        // A date such as 20241399 has eight digits but no such month, so it stays at day 0.
        if (validDate(y, m, d)) julian = daysFromCivil(y, m, d) + kJulian1970;
        return true;
    }
    bool logical(const uint8_t* rec, bool& v) const override {
        if (isNull(rec)) return false;
        const char c = static_cast<char>(*at(rec));
        // Whatever is not one of these four letters counts as false, a blank or a question mark
        // included.
        v = c == 'T' || c == 't' || c == 'Y' || c == 'y';
        return true;
    }
};

// One node for literals of three kinds: the parser fills the member that belongs to the kind and
// leaves the others at their defaults. SPACE(n) becomes such a node as well.
struct ConstNode : Node {
    std::string s;
    double num = 0;
    bool flag = false;
    bool text(const uint8_t*, std::string& out) const override {
        out += s;
        return true;
    }
    bool number(const uint8_t*, double& v) const override {
        v = num;
        return true;
    }
    bool logical(const uint8_t*, bool& v) const override {
        v = flag;
        return true;
    }
    bool constant(double& v) const override {
        // Without this test a text or logical literal would pass for the number 0 where STR or
        // LEFT needs a written number.
        if (kind != KeyKind::Numeric) return false;
        v = num;
        return true;
    }
};

struct DeletedNode : Node {
    bool logical(const uint8_t* rec, bool& v) const override {
        // The first byte of a dBASE record is its deletion flag, an asterisk when the record is
        // marked deleted.
        v = rec[0] == '*';
        return true;
    }
};

// --- operators ---

struct ConcatNode : Node {
    NodePtr a, b;
    bool moveBlanks = false;  // `-`: the left side's trailing blanks go to the end
    bool text(const uint8_t* rec, std::string& out) const override {
        if (!a->text(rec, out)) return false;
        size_t blanks = 0;
        if (moveBlanks) {
            while (out.size() > blanks && out[out.size() - 1 - blanks] == ' ') ++blanks;
            out.resize(out.size() - blanks);
        }
        if (!b->text(rec, out)) return false;
        // Putting the blanks back at the end keeps the length the same as with a plus: the four
        // bytes of AB and two blanks, minus CD, give ABCD and two blanks, still six bytes.
        out.append(blanks, ' ');
        return true;
    }
};

// Serves both arithmetic on numbers and arithmetic on dates. Which evaluator is asked follows from
// the kind that combine or mulExpr gave the node, and the combinations that make no sense are
// refused there.
struct ArithNode : Node {
    char op = '+';
    NodePtr a, b;
    bool number(const uint8_t* rec, double& v) const override {
        // number op number, or date - date
        double x = 0, y = 0;
        // A date on the left of a numeric node means date minus date, the one such pair combine
        // lets through; the result is the distance in days.
        if (a->kind == KeyKind::Date) {
            int64_t j1 = 0, j2 = 0;
            if (!a->date(rec, j1) || !b->date(rec, j2)) return false;
            v = static_cast<double>(j1 - j2);
            return true;
        }
        if (!a->number(rec, x) || !b->number(rec, y)) return false;
        switch (op) {
            case '+': v = x + y; break;
            case '-': v = x - y; break;
            case '*': v = x * y; break;
            // Division by zero gives 0, here and for the remainder below, so that an infinity or a
            // NaN made by the division does not reach a key.
            case '/': v = y == 0 ? 0 : x / y; break;
            case '%': v = y == 0 ? 0 : std::fmod(x, y); break;
        }
        return true;
    }
    bool date(const uint8_t* rec, int64_t& julian) const override {
        // date +/- number, number + date
        const Node& d = a->kind == KeyKind::Date ? *a : *b;
        // The date may stand on either side. A number on the left is accepted with a plus only, so
        // in the subtraction below it is the right-hand side that is taken from the date.
        const Node& n = a->kind == KeyKind::Date ? *b : *a;
        int64_t j = 0;
        double days = 0;
        if (!d.date(rec, j) || !n.number(rec, days)) return false;
        // No calendar reaches further than this; beyond it the date is blank.
        if (!(std::fabs(days) < 1e9)) return false;
        // Part of a day is dropped towards zero: adding 1.9 moves the date by one day, and adding
        // -1.9 moves it back by one.
        const auto k = static_cast<int64_t>(std::trunc(days));
        julian = op == '-' ? j - k : j + k;
        return true;
    }
};

struct NegNode : Node {
    NodePtr a;
    bool number(const uint8_t* rec, double& v) const override {
        if (!a->number(rec, v)) return false;
        v = -v;
        return true;
    }
    // A signed literal parses as this node over a ConstNode. Passing the constant through lets
    // ROUND(X, -2) count as having a number written in the expression.
    bool constant(double& v) const override {
        if (!a->constant(v)) return false;
        v = -v;
        return true;
    }
};

// Comparisons; strings as the xBase programs compare them with SET EXACT OFF: `=` is
// true when the left side begins with the right side, `==` wants the same bytes, the
// order compares the bytes with the shorter side padded with blanks.
struct CompareNode : Node {
    enum Op { Eq, Exact, Ne, Lt, Le, Gt, Ge, Contains } op = Eq;
    NodePtr a, b;

    static int order(std::string_view x, std::string_view y) {
        const size_t n = std::max(x.size(), y.size());
        for (size_t i = 0; i < n; ++i) {
            // Compared as unsigned bytes; as plain char, letters from 0x80 up would sort before
            // the ASCII ones wherever char is signed.
            const auto cx = static_cast<uint8_t>(i < x.size() ? x[i] : ' ');
            const auto cy = static_cast<uint8_t>(i < y.size() ? y[i] : ' ');
            if (cx != cy) return cx < cy ? -1 : 1;
        }
        return 0;
    }
    bool logical(const uint8_t* rec, bool& v) const override {
        int cmp = 0;
        switch (a->kind) {
            case KeyKind::Character: {
                std::string x, y;
                if (!a->text(rec, x) || !b->text(rec, y)) return false;
                if (op == Contains) {
                    // The left side is looked for inside the right one, in that order; an empty
                    // left side is found in any text.
                    v = y.find(x) != std::string::npos;
                    return true;
                }
                if (op == Exact) {
                    v = x == y;
                    return true;
                }
                if (op == Eq || op == Ne) {
                    // ABC = AB holds because only the length of the right side is compared. AB =
                    // ABC does not, since the padded order meets a blank where the C is, but AB
                    // equals AB followed by blanks. An empty right side equals any text.
                    const bool eq =
                        y.size() <= x.size() ? x.compare(0, y.size(), y) == 0 : order(x, y) == 0;
                    // Not-equal is the exact opposite of equal, so the prefix rule applies to it
                    // too: ABC <> AB is false.
                    v = (op == Eq) == eq;
                    return true;
                }
                cmp = order(x, y);
                break;
            }
            case KeyKind::Numeric: {
                double x = 0, y = 0;
                if (!a->number(rec, x) || !b->number(rec, y)) return false;
                cmp = x < y ? -1 : (x > y ? 1 : 0);
                break;
            }
            case KeyKind::Date: {
                int64_t x = 0, y = 0;
                if (!a->date(rec, x) || !b->date(rec, y)) return false;
                cmp = x < y ? -1 : (x > y ? 1 : 0);
                break;
            }
            case KeyKind::Logical: {
                bool x = false, y = false;
                if (!a->logical(rec, x) || !b->logical(rec, y)) return false;
                // False sorts before true, in step with the F and T written into logical keys.
                cmp = x == y ? 0 : (x ? 1 : -1);
                break;
            }
        }
        switch (op) {
            case Eq:
            // For numbers, dates and logicals there is no prefix rule, so = and == mean the same.
            // Character operands have returned before this switch for =, ==, not-equal and $.
            case Exact: v = cmp == 0; break;
            case Ne: v = cmp != 0; break;
            case Lt: v = cmp < 0; break;
            case Le: v = cmp <= 0; break;
            case Gt: v = cmp > 0; break;
            case Ge: v = cmp >= 0; break;
            case Contains: v = false; break;
        }
        return true;
    }
};

// .AND. / .OR. with Visual FoxPro's nulls: a false side decides an AND, a true side an
// OR; otherwise a null side makes the result null.
struct LogicNode : Node {
    // Also the value that leaves the question open: true for AND, false for OR. A side that
    // differs from it decides the result alone.
    bool isAnd = true;
    NodePtr a, b;
    bool logical(const uint8_t* rec, bool& v) const override {
        bool x = false, y = false;
        const bool hasX = a->logical(rec, x);
        // A deciding left side ends the work, and the right side is not evaluated. With a null on
        // the left, null AND false is still false through the test on y, while null OR false falls
        // through to null.
        if (hasX && x != isAnd) {
            v = x;
            return true;
        }
        const bool hasY = b->logical(rec, y);
        if (hasY && y != isAnd) {
            v = y;
            return true;
        }
        // Neither side decided, so one null is enough to make the whole null. Past this line both
        // sides are known and equal to isAnd.
        if (!hasX || !hasY) return false;
        v = isAnd;
        return true;
    }
};

struct NotNode : Node {
    NodePtr a;
    bool logical(const uint8_t* rec, bool& v) const override {
        // A null stays null; its negation is not true either.
        if (!a->logical(rec, v)) return false;
        v = !v;
        return true;
    }
};

// --- functions ---

// UPPER, LOWER, the trims and the paddings: the argument's text, changed in place.
struct TextFnNode : Node {
    enum Fn { Upper, Lower, Trim, LTrim, AllTrim, Left, Right, PadL, PadR, PadC, Replicate } fn;
    NodePtr a;
    // Set for UPPER and LOWER alone. It points into the tables caseTables keeps, which the node
    // does not own.
    const std::array<uint8_t, 256>* table = nullptr;
    size_t n = 0;  // LEFT/RIGHT/PAD widths, REPLICATE count
    char pad = ' ';
    explicit TextFnNode(Fn f) : fn(f) {}

    bool text(const uint8_t* rec, std::string& out) const override {
        // The buffer may already hold the left part of a concatenation. Everything below has to
        // stay at or after start, or a TRIM or LEFT would eat into text that belongs to another
        // node.
        const size_t start = out.size();
        if (!a->text(rec, out)) return false;
        const size_t len = out.size() - start;
        switch (fn) {
            case Upper:
            case Lower:
                for (size_t i = start; i < out.size(); ++i)
                    out[i] = static_cast<char>((*table)[static_cast<uint8_t>(out[i])]);
                break;
            case Trim:
                while (out.size() > start && out.back() == ' ') out.pop_back();
                break;
            case AllTrim:
                while (out.size() > start && out.back() == ' ') out.pop_back();
                // ALLTRIM has cut the right end and goes on into LTRIM for the left one.
                [[fallthrough]];
            case LTrim: {
                size_t i = start;
                while (i < out.size() && out[i] == ' ') ++i;
                // Removes the blanks in front of this node's own text; a text of blanks alone
                // becomes empty.
                out.erase(start, i - start);
                break;
            }
            case Left:
                if (len > n) out.resize(start + n);
                break;
            case Right:
                // Drops the front so that the last n bytes remain: ABCDE with n = 2 loses three
                // bytes and leaves DE.
                if (len > n) out.erase(start, len - n);
                break;
            case PadL:
                // Text that is too long keeps its first n bytes, even though PADL adds its fill on
                // the left.
                if (len >= n)
                    out.resize(start + n);
                else
                    out.insert(start, n - len, pad);
                break;
            case PadR:
                if (len >= n)
                    out.resize(start + n);
                else
                    out.append(n - len, pad);
                break;
            case PadC:
                if (len >= n) {
                    out.resize(start + n);
                } else {
                    // An odd remainder goes to the right: ABC padded to 6 gets one fill character
                    // in front and two behind.
                    out.insert(start, (n - len) / 2, pad);
                    out.append(n - len - (n - len) / 2, pad);
                }
                break;
            case Replicate:
                if (n == 0) {
                    out.resize(start);
                } else {
                    // The argument's text is already in the buffer once, so the loop starts at 1
                    // and adds n - 1 copies. Each copy is taken from the first one by start and
                    // len, which do not change as the buffer grows.
                    for (size_t k = 1; k < n; ++k) out.append(out, start, len);
                }
                break;
        }
        return true;
    }
};

// Evaluates the whole argument into the buffer and then cuts it down. The start may be computed
// for each record, but call accepts no count other than a written number, because the width of the
// key depends on it.
struct SubstrNode : Node {
    NodePtr a, start, count;  // count may be missing
    bool text(const uint8_t* rec, std::string& out) const override {
        const size_t base = out.size();
        if (!a->text(rec, out)) return false;
        const auto len = static_cast<int64_t>(out.size() - base);
        double s = 1, c = 0;
        if (!start->number(rec, s)) return false;
        if (count && !count->number(rec, c)) return false;
        auto from = static_cast<int64_t>(s);
        // With five bytes, -2 becomes position 4, which selects the last two. A start that is
        // still below 1, plain 0 included, is moved to the first byte by the next line.
        if (from < 0) from = len + from + 1;  // from the end, as Clipper counts
        if (from < 1) from = 1;
        int64_t take = count ? static_cast<int64_t>(c) : len - from + 1;
        // Past the end or with nothing to take the result is empty text, not null, and evaluate
        // pads it like any other short result.
        if (from > len || take <= 0) {
            out.resize(base);
            return true;
        }
        take = std::min(take, len - from + 1);
        // Holds the result to the width worked out when the expression was compiled, since
        // enclosing nodes have added that width into their own.
        take = std::min<int64_t>(take, static_cast<int64_t>(width));
        // The front goes first, because take counts from the chosen start: for ABCDE from 2 for 3,
        // A is erased and BCDE is then cut to BCD.
        out.erase(base, static_cast<size_t>(from - 1));
        out.resize(base + static_cast<size_t>(take));
        return true;
    }
};

struct StrNode : Node {
    NodePtr a;
    // STR with one argument gives ten characters and no decimals.
    int len = 10, dec = 0;
    bool text(const uint8_t* rec, std::string& out) const override {
        double v = 0;
        if (!a->number(rec, v)) return false;
        appendStr(v, len, dec, out);
        return true;
    }
};

struct DtosNode : Node {
    NodePtr a;
    bool text(const uint8_t* rec, std::string& out) const override {
        int64_t j = 0;
        if (!a->date(rec, j)) return false;
        appendDtos(j, out);
        return true;
    }
};

struct ChrNode : Node {
    NodePtr a;
    bool text(const uint8_t* rec, std::string& out) const override {
        double v = 0;
        if (!a->number(rec, v)) return false;
        if (!(std::fabs(v) < 1e18)) return false;  // also NaN: no character code
        // The code is taken modulo 256, so 321 gives the same byte as 65, and -1 gives 0xFF.
        out.push_back(static_cast<char>(static_cast<int64_t>(v) & 0xFF));
        return true;
    }
};

struct IifNode : Node {
    NodePtr cond, yes, no;
    // Just the chosen branch is evaluated, so a null in the other one does not matter. The caller
    // may ask either branch for the same kind because call has checked that the two agree.
    const Node& pick(const uint8_t* rec) const {
        bool c = false;
        return cond->logical(rec, c) && c ? *yes : *no;  // a null condition takes the else
    }
    bool text(const uint8_t* rec, std::string& out) const override {
        return pick(rec).text(rec, out);
    }
    bool number(const uint8_t* rec, double& v) const override { return pick(rec).number(rec, v); }
    bool date(const uint8_t* rec, int64_t& j) const override { return pick(rec).date(rec, j); }
    bool logical(const uint8_t* rec, bool& v) const override { return pick(rec).logical(rec, v); }
};

// VAL, INT, ABS, ROUND, YEAR, MONTH, DAY, LEN: numbers.
struct NumFnNode : Node {
    enum Fn { Val, Int, Abs, Round, Year, Month, Day, Len } fn;
    NodePtr a;
    int digits = 0;  // ROUND
    explicit NumFnNode(Fn f) : fn(f) {}

    // Reads the number at the front of the text and ignores what follows: 12.5AB gives 12.5, while
    // AB, a lone sign or blank text gives 0.
    static double val(std::string_view s) {
        size_t i = 0;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        size_t j = i;
        if (j < s.size() && (s[j] == '-' || s[j] == '+')) ++j;
        bool any = false, point = false;
        for (; j < s.size(); ++j) {
            if (s[j] >= '0' && s[j] <= '9') {
                any = true;
            } else if (s[j] == '.' && !point) {
                point = true;
            } else {
                break;
            }
        }
        if (!any) return 0;
        std::string_view num = s.substr(i, j - i);
        // from_chars does not take a leading plus. The minus is left in place for it, and a value
        // out of its range leaves v at 0.
        if (num.front() == '+') num.remove_prefix(1);
        double v = 0;
        std::from_chars(num.data(), num.data() + num.size(), v);
        return v;
    }
    bool number(const uint8_t* rec, double& v) const override {
        switch (fn) {
            case Val:
            case Len: {
                std::string s;
                if (!a->text(rec, s)) return false;
                // LEN counts the text as the argument delivers it, so a Character field counts its
                // padding unless it is trimmed first.
                v = fn == Val ? val(s) : static_cast<double>(s.size());
                return true;
            }
            case Year:
            case Month:
            case Day: {
                int64_t j = 0;
                if (!a->date(rec, j)) return false;
                // A blank date gives 0 for year, month and day; converting day 0 would name a day
                // in the distant past instead.
                v = 0;
                if (j != 0) {
                    int64_t y = 0;
                    unsigned m = 0, d = 0;
                    civilFromDays(j - kJulian1970, y, m, d);
                    v = fn == Year ? static_cast<double>(y) : fn == Month ? m : d;
                }
                return true;
            }
            default: break;
        }
        double x = 0;
        if (!a->number(rec, x)) return false;
        switch (fn) {
            case Int: v = std::trunc(x); break;
            case Abs: v = std::fabs(x); break;
            case Round: {
                // Negative digits round to the left of the point: ROUND(1250, -2) scales by 0.01
                // to 12.5, goes up to 13 and comes back as 1300.
                const double scale = std::pow(10.0, digits);
                // The magnitude is rounded and the sign put back afterwards, so halves move away
                // from zero on both sides: -2.5 gives -3, where floor on the signed value would
                // give -2.
                const double scaled = std::fabs(x) * scale;
                // a hair above the half, for values like 2.675 held as 2.67499999...
                const double r = std::floor(scaled + 0.5 + scaled * 1e-15) / scale;
                v = x < 0 ? -r : r;
                break;
            }
            default: v = x; break;
        }
        return true;
    }
};

struct EmptyNode : Node {
    NodePtr a;
    bool logical(const uint8_t* rec, bool& v) const override {
        // Set before the argument is asked, because a null argument leaves v alone and the
        // function still returns true. EMPTY itself is thus not null for any record.
        v = false;  // EMPTY(.NULL.) is false
        switch (a->kind) {
            case KeyKind::Character: {
                std::string s;
                if (!a->text(rec, s)) return true;
                // Tabs and line ends count as empty as well as blanks, and so does text of length
                // zero.
                v = s.find_first_not_of(std::string_view(" \t\r\n", 4)) == std::string::npos;
                return true;
            }
            case KeyKind::Numeric: {
                double x = 0;
                if (a->number(rec, x)) v = x == 0;
                return true;
            }
            case KeyKind::Date: {
                int64_t j = 0;
                if (a->date(rec, j)) v = j == 0;
                return true;
            }
            case KeyKind::Logical: {
                bool x = false;
                if (a->logical(rec, x)) v = !x;
                return true;
            }
        }
        return true;
    }
};

// ---------------------------------------------------------------------------------------
// Tokens and the parser.

enum class Tok {
    End,
    Ident,
    Number,
    String,
    LParen,
    RParen,
    Comma,
    Plus,
    Minus,
    Star,
    Slash,
    Percent,
    Eq,
    EqEq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    Dollar,
    And,
    Or,
    Not,
    True,
    False,
    Arrow,
};

struct Token {
    Tok kind = Tok::End;
    std::string text;  // identifier (upper case), string contents, number text
    // Offset of the token's first character in the expression, from which error messages quote it.
    size_t pos = 0;
};

// Changes the ASCII letters and leaves bytes from 0x80 up as they are. Names in other alphabets
// are therefore matched byte for byte, case included.
std::string upperAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return r;
}

// Bytes from 0x80 up count as letters, so field names in national alphabets form one identifier
// whatever the code page.
bool identStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           static_cast<uint8_t>(c) >= 0x80;
}
bool identChar(char c) { return identStart(c) || (c >= '0' && c <= '9'); }

// A recursive descent parser with one method for each level of precedence, loosest first: OR, AND,
// NOT, comparisons, plus and minus, the multiplying operators, signs, and at last literals,
// fields, calls and parentheses. Each method checks the kinds of its operands, which is why the
// nodes evaluate without checking them.
class Parser {
  public:
    // Index files give their expressions room for a few hundred characters; the bounds only
    // keep a damaged or hostile one from taking the stack (the parser and the evaluation
    // recurse as deep as the expression nests).
    static constexpr size_t kMaxLength = 4096;
    // Applied to notDepth_ and unaryDepth_ separately. An open parenthesis or function argument
    // adds one to both, a run of signs to the second alone. The outermost expression is already
    // level 1, so 63 nested parentheses pass and the 64th is refused.
    static constexpr int kMaxNesting = 64;

    Parser(std::string_view text, const DbaseLayout& layout, const CodePage& cp)
        : src_(text), layout_(layout), cp_(cp) {
        // Checked before any token is made, and the message quotes just the first 40 characters of
        // a text this long.
        if (src_.size() > kMaxLength)
            throw EDatabaseError("The index expression \"" + std::string(src_.substr(0, 40)) +
                                 "...\" cannot be evaluated: it is longer than " +
                                 std::to_string(kMaxLength) + " characters.");
        tokenize();
    }

    NodePtr parseAll() {
        NodePtr n = orExpr();
        // Two operands without an operator, as in NAME CITY, leave a token over. Ignoring it would
        // build an index on the first half of the expression.
        if (peek().kind != Tok::End) fail("unexpected '" + tokenText(peek()) + "'");
        return n;
    }

  private:
    // A view of the caller's text, which must last as long as the parser. Tokens and nodes take
    // copies of what they need, so the finished tree does not refer to it.
    std::string_view src_;
    const DbaseLayout& layout_;
    const CodePage& cp_;
    std::vector<Token> toks_;
    // Index of the token to be read next. Every grammar method leaves it on the first token that
    // is not its own.
    size_t at_ = 0;
    int notDepth_ = 0;    // notExpr calls open at once
    int unaryDepth_ = 0;  // unary calls open at once

    // Counts one level of nesting while it lives.
    class Nesting {
      public:
        Nesting(const Parser& p, int& depth) : depth_(depth) {
            // If this throws, the destructor does not run and the count stays raised, but the
            // exception ends the parse and the parser with it.
            if (++depth_ > kMaxNesting)
                p.fail("it nests more than " + std::to_string(kMaxNesting) + " levels deep");
        }
        ~Nesting() { --depth_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

      private:
        int& depth_;
    };

    // Declared as not returning, which lets the switches and value-returning methods below end in
    // a call to it.
    [[noreturn]] void fail(const std::string& why) const {
        throw EDatabaseError("The index expression \"" + std::string(src_) +
                             "\" cannot be evaluated: " + why + ".");
    }

    std::string tokenText(const Token& t) const {
        if (t.kind == Tok::End) return "end";
        size_t end = t.pos + 1;
        // The current token is quoted up to where the next one starts; for another token just its
        // first character is shown. The test compares addresses, so it works for the reference
        // peek returns and not for a copy.
        if (at_ + 1 < toks_.size() && &t == &toks_[at_]) end = toks_[at_ + 1].pos;
        return std::string(src_.substr(t.pos, std::max<size_t>(1, end - t.pos)));
    }

    // Splits the whole expression before parsing starts, so that the grammar can look one token
    // ahead. Operators that are not supported are refused here by name, ahead of any error of
    // grammar.
    void tokenize() {
        const std::string_view s = src_;
        size_t i = 0;
        auto push = [&](Tok k, size_t pos, std::string text = {}) {
            toks_.push_back(Token{k, std::move(text), pos});
        };
        while (i < s.size()) {
            const char c = s[i];
            const size_t pos = i;
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++i;
                continue;
            }
            if (identStart(c)) {
                while (i < s.size() && identChar(s[i])) ++i;
                push(Tok::Ident, pos, upperAscii(s.substr(pos, i - pos)));
                continue;
            }
            // Takes any run of digits and points, so 1.2.3 becomes one token, which primary then
            // refuses. A sign is not part of the number; unary deals with it.
            if ((c >= '0' && c <= '9') ||
                (c == '.' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9')) {
                while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
                push(Tok::Number, pos, std::string(s.substr(pos, i - pos)));
                continue;
            }
            if (c == '.') {
                // A point after a name may open a dotted operator, as in A.AND.B, or join an alias
                // to a field. It is taken for an operator only when a known word follows and is
                // closed by another point; CUST.NAME is refused with a message of its own.
                if (!toks_.empty() && toks_.back().kind == Tok::Ident && i + 1 < s.size() &&
                    identStart(s[i + 1])) {
                    size_t e = i + 1;
                    while (e < s.size() && identChar(s[e])) ++e;
                    const std::string word = upperAscii(s.substr(i + 1, e - i - 1));
                    const bool op = e < s.size() && s[e] == '.' &&
                                    (word == "AND" || word == "OR" || word == "NOT" ||
                                     word == "T" || word == "F" || word == "Y" || word == "N");
                    if (!op)
                        fail("the field reference " + toks_.back().text + "." + word +
                             " (alias.field) is not supported");
                }
                const size_t close = s.find('.', i + 1);
                if (close == std::string_view::npos) fail("a lone '.'");
                // The word between the two points, compared in upper case and without trimming, so
                // blanks inside the points make it unknown.
                const std::string word = upperAscii(s.substr(i + 1, close - i - 1));
                Tok k;
                if (word == "T" || word == "Y")
                    k = Tok::True;
                else if (word == "F" || word == "N")
                    k = Tok::False;
                else if (word == "AND")
                    k = Tok::And;
                else if (word == "OR")
                    k = Tok::Or;
                else if (word == "NOT")
                    k = Tok::Not;
                else
                    fail("the operator ." + word + ". is not known");
                i = close + 1;
                push(k, pos);
                continue;
            }
            // Three kinds of delimiter, with no way to escape one: the string runs to the first
            // matching mark. To hold one kind of quote it has to be written inside another kind.
            if (c == '\'' || c == '"' || c == '[') {
                const char close = c == '[' ? ']' : c;
                const size_t end = s.find(close, i + 1);
                if (end == std::string_view::npos) fail("a string is not closed");
                push(Tok::String, pos, std::string(s.substr(i + 1, end - i - 1)));
                i = end + 1;
                continue;
            }
            // Looks at the next character for the two-character operators. Their branches advance
            // by one themselves, and the step at the end of the loop takes the other.
            auto two = [&](char next) { return i + 1 < s.size() && s[i + 1] == next; };
            switch (c) {
                case '(': push(Tok::LParen, pos); break;
                case ')': push(Tok::RParen, pos); break;
                case ',': push(Tok::Comma, pos); break;
                case '+': push(Tok::Plus, pos); break;
                case '-':
                    // Read as one token, so that the arrow between an alias and a field is not
                    // taken for a minus followed by a greater-than.
                    if (two('>')) {
                        push(Tok::Arrow, pos);
                        ++i;
                    } else {
                        push(Tok::Minus, pos);
                    }
                    break;
                case '*':
                    if (two('*')) fail("the power operator ** is not supported");
                    push(Tok::Star, pos);
                    break;
                case '/': push(Tok::Slash, pos); break;
                case '%': push(Tok::Percent, pos); break;
                case '^': fail("the power operator ^ is not supported");
                case '$': push(Tok::Dollar, pos); break;
                // Written as #, <> or !=, not-equal gives the same token.
                case '#': push(Tok::Ne, pos); break;
                case '=':
                    if (two('=')) {
                        push(Tok::EqEq, pos);
                        ++i;
                    } else {
                        push(Tok::Eq, pos);
                    }
                    break;
                case '!':
                    if (two('=')) {
                        push(Tok::Ne, pos);
                        ++i;
                    } else {
                        push(Tok::Not, pos);
                    }
                    break;
                case '<':
                    if (two('>')) {
                        push(Tok::Ne, pos);
                        ++i;
                    } else if (two('=')) {
                        push(Tok::Le, pos);
                        ++i;
                    } else {
                        push(Tok::Lt, pos);
                    }
                    break;
                case '>':
                    if (two('=')) {
                        push(Tok::Ge, pos);
                        ++i;
                    } else {
                        push(Tok::Gt, pos);
                    }
                    break;
                case '&': fail("a macro (&) cannot be evaluated");
                case '{': fail("a code block or date literal ({...}) is not supported");
                default: fail(std::string("the character '") + c + "' is not known");
            }
            ++i;
        }
        // The closing End token lets peek and a look at the token after an identifier work without
        // a bounds check.
        push(Tok::End, s.size());
    }

    const Token& peek() const { return toks_[at_]; }
    // The list no longer grows once the constructor is done, so the reference outlives later calls
    // to next. An End taken this way leads straight to a failure in primary, so at_ does not run
    // off the list.
    const Token& next() { return toks_[at_++]; }
    bool accept(Tok k) {
        if (peek().kind != k) return false;
        ++at_;
        return true;
    }
    void expect(Tok k, const char* what) {
        if (!accept(k)) fail(std::string("expected ") + what + " at '" + tokenText(peek()) + "'");
    }
    // Recognizes AND, OR and NOT written without points. It looks without moving, and its callers
    // step over the word themselves. An identifier is followed by at least the End token, so the
    // look ahead has something to read.
    bool keyword(const char* word) const {
        return peek().kind == Tok::Ident && peek().text == word &&
               toks_[at_ + 1].kind != Tok::LParen && toks_[at_ + 1].kind != Tok::Arrow;
    }

    static const char* kindName(KeyKind k) {
        switch (k) {
            case KeyKind::Character: return "character";
            case KeyKind::Numeric: return "numeric";
            case KeyKind::Date: return "date";
            case KeyKind::Logical: return "logical";
        }
        return "?";
    }
    void want(const Node& n, KeyKind k, const std::string& where) const {
        if (n.kind != k)
            fail(where + " needs a " + kindName(k) + " value, not a " + kindName(n.kind) + " one");
    }
    // Accepts a literal or a signed literal. A sum such as 2+1 is refused although its value is
    // fixed, because ArithNode does not report a constant.
    double constNumber(const Node& n, const std::string& where) const {
        double v = 0;
        if (n.kind != KeyKind::Numeric || !n.constant(v))
            fail(where + " must be a number written in the expression");
        return v;
    }

    // --- grammar ---

    NodePtr orExpr() {
        NodePtr n = andExpr();
        // accept steps over the dotted form itself; after the bare word the comma expression does
        // it.
        while (accept(Tok::Or) || (keyword("OR") && (++at_, true))) {
            auto l = std::make_unique<LogicNode>();
            l->isAnd = false;
            l->kind = KeyKind::Logical;
            // The tree built so far becomes the left side of the new node, so a chain groups from
            // the left and LogicNode tests its sides in the order they were written.
            l->a = std::move(n);
            l->b = andExpr();
            want(*l->a, KeyKind::Logical, ".OR.");
            want(*l->b, KeyKind::Logical, ".OR.");
            n = std::move(l);
        }
        return n;
    }
    NodePtr andExpr() {
        NodePtr n = notExpr();
        while (accept(Tok::And) || (keyword("AND") && (++at_, true))) {
            auto l = std::make_unique<LogicNode>();
            l->kind = KeyKind::Logical;
            l->a = std::move(n);
            l->b = notExpr();
            want(*l->a, KeyKind::Logical, ".AND.");
            want(*l->b, KeyKind::Logical, ".AND.");
            n = std::move(l);
        }
        return n;
    }
    NodePtr notExpr() {
        Nesting level(*this, notDepth_);
        if (accept(Tok::Not) || (keyword("NOT") && (++at_, true))) {
            auto n = std::make_unique<NotNode>();
            n->kind = KeyKind::Logical;
            // NOT binds more loosely than a comparison, so NOT A = B negates the whole comparison.
            // Calling itself allows repeated NOTs, each of which counts as a level of nesting.
            n->a = notExpr();
            want(*n->a, KeyKind::Logical, ".NOT.");
            return n;
        }
        return relExpr();
    }
    NodePtr relExpr() {
        NodePtr n = addExpr();
        for (;;) {
            CompareNode::Op op;
            switch (peek().kind) {
                case Tok::Eq: op = CompareNode::Eq; break;
                case Tok::EqEq: op = CompareNode::Exact; break;
                case Tok::Ne: op = CompareNode::Ne; break;
                case Tok::Lt: op = CompareNode::Lt; break;
                case Tok::Le: op = CompareNode::Le; break;
                case Tok::Gt: op = CompareNode::Gt; break;
                case Tok::Ge: op = CompareNode::Ge; break;
                case Tok::Dollar: op = CompareNode::Contains; break;
                default: return n;
            }
            ++at_;
            auto c = std::make_unique<CompareNode>();
            c->kind = KeyKind::Logical;
            c->op = op;
            c->a = std::move(n);
            c->b = addExpr();
            // CompareNode looks at the kind of its left side alone, so two different kinds must
            // not get past this point.
            if (c->a->kind != c->b->kind)
                fail(std::string("a ") + kindName(c->a->kind) + " value is compared with a " +
                     kindName(c->b->kind) + " one");
            if (op == CompareNode::Contains) want(*c->a, KeyKind::Character, "$");
            n = std::move(c);
        }
    }
    NodePtr addExpr() {
        NodePtr n = mulExpr();
        for (;;) {
            const bool plus = peek().kind == Tok::Plus;
            if (!plus && peek().kind != Tok::Minus) return n;
            ++at_;
            NodePtr r = mulExpr();
            // Combined at once, so that a chain groups from the left: in A - B + C the difference
            // is made first, and its kind decides what the plus may join.
            n = combine(std::move(n), std::move(r), plus ? '+' : '-');
        }
    }
    // Decides from the kinds of both sides what a plus or minus means. Two texts are concatenated,
    // two numbers calculated, a date and a number give a date, and a date minus a date gives a
    // number of days. A number minus a date and any other mix are refused.
    NodePtr combine(NodePtr a, NodePtr b, char op) {
        const KeyKind ka = a->kind, kb = b->kind;
        if (ka == KeyKind::Character && kb == KeyKind::Character) {
            auto c = std::make_unique<ConcatNode>();
            c->kind = KeyKind::Character;
            // The sum holds for both operators, since the minus moves blanks without dropping
            // them.
            c->width = a->width + b->width;
            c->moveBlanks = op == '-';
            c->a = std::move(a);
            c->b = std::move(b);
            return c;
        }
        auto n = std::make_unique<ArithNode>();
        n->op = op;
        if (ka == KeyKind::Numeric && kb == KeyKind::Numeric) {
            n->kind = KeyKind::Numeric;
        } else if (ka == KeyKind::Date && kb == KeyKind::Numeric) {
            n->kind = KeyKind::Date;
        } else if (ka == KeyKind::Numeric && kb == KeyKind::Date && op == '+') {
            n->kind = KeyKind::Date;
        } else if (ka == KeyKind::Date && kb == KeyKind::Date && op == '-') {
            n->kind = KeyKind::Numeric;
        } else {
            fail(std::string("a ") + kindName(ka) + " value and a " + kindName(kb) +
                 " one cannot be joined with " + op);
        }
        n->a = std::move(a);
        n->b = std::move(b);
        return n;
    }
    NodePtr mulExpr() {
        NodePtr n = unary();
        for (;;) {
            char op;
            switch (peek().kind) {
                case Tok::Star: op = '*'; break;
                case Tok::Slash: op = '/'; break;
                case Tok::Percent: op = '%'; break;
                default: return n;
            }
            ++at_;
            auto m = std::make_unique<ArithNode>();
            m->op = op;
            m->kind = KeyKind::Numeric;
            m->a = std::move(n);
            m->b = unary();
            // Dates and texts are turned away here, so for these operators ArithNode meets numbers
            // on both sides.
            want(*m->a, KeyKind::Numeric, std::string(1, op));
            want(*m->b, KeyKind::Numeric, std::string(1, op));
            n = std::move(m);
        }
    }
    // Signs bind tighter than the multiplying operators and may repeat. A plus leaves no node
    // behind, while each minus wraps its operand in a NegNode.
    NodePtr unary() {
        Nesting level(*this, unaryDepth_);
        if (accept(Tok::Minus)) {
            auto n = std::make_unique<NegNode>();
            n->kind = KeyKind::Numeric;
            n->a = unary();
            want(*n->a, KeyKind::Numeric, "the sign -");
            return n;
        }
        if (accept(Tok::Plus)) return unary();
        return primary();
    }

    NodePtr primary() {
        const Token& t = next();
        switch (t.kind) {
            case Tok::Number: {
                auto c = std::make_unique<ConstNode>();
                c->kind = KeyKind::Numeric;
                const auto r =
                    std::from_chars(t.text.data(), t.text.data() + t.text.size(), c->num);
                // All of the text must be used up: from 1.2.3 the conversion takes 1.2 and stops
                // at the second point, which is an error and not the number 1.2.
                if (r.ec != std::errc() || r.ptr != t.text.data() + t.text.size())
                    fail("the number " + t.text + " is not valid");
                return c;
            }
            case Tok::String: {
                auto c = std::make_unique<ConstNode>();
                c->kind = KeyKind::Character;
                c->s = t.text;
                c->width = t.text.size();
                return c;
            }
            case Tok::True:
            case Tok::False: {
                auto c = std::make_unique<ConstNode>();
                c->kind = KeyKind::Logical;
                c->flag = t.kind == Tok::True;
                return c;
            }
            case Tok::LParen: {
                // Starts again at the loosest operator. Parentheses add no node, so a field in
                // parentheses still counts as a bare field.
                NodePtr n = orExpr();
                expect(Tok::RParen, "')'");
                return n;
            }
            case Tok::Ident: {
                // The parenthesis alone tells a function from a field, so a field named LEFT or
                // DAY can still be used.
                if (accept(Tok::LParen)) return call(t.text);
                if (accept(Tok::Arrow)) {
                    const Token& f = next();
                    if (f.kind != Tok::Ident) fail("expected a field name after ->");
                    // The alias is otherwise not looked at: whatever stands before the arrow, the
                    // field is sought in this table. These two prefixes name memory variables,
                    // which a record cannot supply.
                    if (t.text == "M" || t.text == "MEMVAR")
                        fail("the memory variable " + f.text + " is not known to the table");
                    return field(f.text);
                }
                return field(t.text);
            }
            case Tok::End: fail("the expression ends early");
            default: fail("unexpected '" + std::string(src_.substr(t.pos, 1)) + "'");
        }
    }

    NodePtr field(const std::string& name) {
        int found = -1;
        for (size_t i = 0; i < layout_.fields.size(); ++i) {
            const DbaseField& f = layout_.fields[i];
            // Hidden fields cannot be named in an expression. Of several fields with the same name
            // the first one is taken.
            if (!f.hidden && upperAscii(f.rawName) == name) {
                found = static_cast<int>(i);
                break;
            }
        }
        if (found < 0 && name.size() > 10) {
            // Tables of a Visual FoxPro database keep the long names in the database; the
            // table itself has their first 10 characters.
            for (size_t i = 0; i < layout_.fields.size(); ++i) {
                const DbaseField& f = layout_.fields[i];
                if (!f.hidden && f.rawName.size() == 10 &&
                    name.compare(0, 10, upperAscii(f.rawName)) == 0) {
                    // CUSTOMERNAME matches a field stored as CUSTOMERNA. If a second field has the
                    // same ten characters there is no telling which was meant, and a guess would
                    // build keys from the wrong column.
                    if (found >= 0) fail("the field " + name + " could be more than one field");
                    found = static_cast<int>(i);
                }
            }
        }
        if (found < 0) fail("the field " + name + " is not in the table");
        const DbaseField& f = layout_.fields[static_cast<size_t>(found)];
        auto n = std::make_unique<FieldNode>();
        n->layout = &layout_;
        n->field = &f;
        n->index = found;
        n->level7 = layout_.family == Family::Level7;
        const bool vfp = layout_.family == Family::VisualFoxPro;
        const std::string shown = printable(f.rawName);
        // The evaluators see the record and nothing else, and the contents of a memo field lie in
        // another file.
        if (f.unknownType || isMemoField(layout_, f))
            fail("the field " + shown + " (type " + f.type + ") cannot be part of a key");
        switch (f.type) {
            case 'C':
            case 'V':
                n->kind = KeyKind::Character;
                n->width = f.width;
                break;
            case 'N':
            case 'F': n->kind = KeyKind::Numeric; break;
            case 'I':
                // FieldNode reads four bytes whatever width the field declares, so another width
                // would mix in bytes of its neighbours. The checks on the eight-byte types and on
                // the date field below have the same reason.
                if (f.width != 4) fail("the integer field " + shown + " is not 4 bytes wide");
                n->kind = KeyKind::Numeric;
                break;
            case '+':
                if (!n->level7 || f.width != 4)
                    fail("the field " + shown + " (type +) is not known");
                n->kind = KeyKind::Numeric;
                break;
            case 'O':
            case 'B':
                if (f.width != 8 || (f.type == 'O' && !n->level7) || (f.type == 'B' && !vfp))
                    fail("the field " + shown + " (type " + f.type + ") is not known");
                n->kind = KeyKind::Numeric;
                break;
            case 'Y':
                if (f.width != 8) fail("the currency field " + shown + " is not 8 bytes wide");
                n->kind = KeyKind::Numeric;
                break;
            case 'D':
                if (f.width < 8) fail("the date field " + shown + " is too narrow");
                n->kind = KeyKind::Date;
                break;
            case 'L': n->kind = KeyKind::Logical; break;
            case 'T':
            case '@':
            case '=': fail("keys of the date-time field " + shown + " are not supported");
            default: fail("the field " + shown + " (type " + f.type + ") cannot be part of a key");
        }
        return n;
    }

    // The function `name` as written: the whole name, or (dBASE's rule) at least its
    // first four letters.
    static bool is(const std::string& name, std::string_view full) {
        if (name == full) return true;
        // UPPE stands for UPPER, but UPP is too short. Names of four letters or fewer, such as STR
        // or DTOS, have to be written out whole.
        return name.size() >= 4 && name.size() < full.size() && full.substr(0, name.size()) == name;
    }

    // Entered with the name in upper case and the opening parenthesis already taken. The arguments
    // are parsed before the name is looked at, so a mistake inside them is reported ahead of an
    // unknown function.
    NodePtr call(const std::string& name) {
        std::vector<NodePtr> args;
        if (!accept(Tok::RParen)) {
            do {
                args.push_back(orExpr());
            } while (accept(Tok::Comma));
            expect(Tok::RParen, "')'");
        }
        // Has to run before the arguments are touched, since the code after it indexes args
        // without looking at its size.
        auto arity = [&](size_t lo, size_t hi) {
            if (args.size() < lo || args.size() > hi)
                fail("the function " + name + " takes " +
                     (lo == hi ? std::to_string(lo)
                               : std::to_string(lo) + " to " + std::to_string(hi)) +
                     " argument" + (hi == 1 ? "" : "s"));
        };
        // A length or count written in the expression, from 0 to 65535, with any fraction dropped:
        // 2.9 counts as 2. It must be known now because the width of the key is worked out from
        // it.
        auto count = [&](size_t i, const char* what) -> size_t {
            const double v = constNumber(*args[i], "the " + std::string(what) + " of " + name);
            if (v < 0 || v > 65535)
                fail("the " + std::string(what) + " of " + name + " is out of range");
            return static_cast<size_t>(v);
        };

        if (is(name, "UPPER") || is(name, "LOWER")) {
            arity(1, 1);
            want(*args[0], KeyKind::Character, name);
            // The case tables map single bytes. In a multi-byte code page the second byte of a
            // character can have the value of an ASCII letter, and changing it would make another
            // character.
            if (cp_.isMultiByte())
                fail(name + " in the multi-byte code page " + std::to_string(cp_.number()) +
                     " is not supported");
            const bool up = is(name, "UPPER");
            auto n = std::make_unique<TextFnNode>(up ? TextFnNode::Upper : TextFnNode::Lower);
            const CaseTables& t = caseTables(cp_);
            n->table = up ? &t.upper : &t.lower;
            return textFn(std::move(n), std::move(args[0]));
        }
        if (is(name, "TRIM") || is(name, "RTRIM") || is(name, "LTRIM") || is(name, "ALLTRIM")) {
            arity(1, 1);
            want(*args[0], KeyKind::Character, name);
            // A trimmed text keeps the width of its argument as its upper limit, because some
            // record may have nothing to trim.
            TextFnNode::Fn fn = is(name, "LTRIM")     ? TextFnNode::LTrim
                                : is(name, "ALLTRIM") ? TextFnNode::AllTrim
                                                      : TextFnNode::Trim;
            return textFn(std::make_unique<TextFnNode>(fn), std::move(args[0]));
        }
        if (is(name, "LEFT") || is(name, "RIGHT")) {
            arity(2, 2);
            want(*args[0], KeyKind::Character, name);
            auto n = std::make_unique<TextFnNode>(is(name, "LEFT") ? TextFnNode::Left
                                                                   : TextFnNode::Right);
            n->n = count(1, "length");
            // Read before the argument is moved into the node. LEFT of 5 is 5 wide on a 20-byte
            // field but 3 wide on a 3-byte one, as LEFT and RIGHT do not pad.
            const size_t w = std::min(n->n, args[0]->width);
            auto r = textFn(std::move(n), std::move(args[0]));
            // Replaces the argument's width, which textFn has just filled in.
            r->width = w;
            return r;
        }
        if (is(name, "PADL") || is(name, "PADR") || is(name, "PADC")) {
            arity(2, 3);
            want(*args[0], KeyKind::Character, name + " (of a value that is not text)");
            auto n = std::make_unique<TextFnNode>(is(name, "PADL")   ? TextFnNode::PadL
                                                  : is(name, "PADR") ? TextFnNode::PadR
                                                                     : TextFnNode::PadC);
            n->n = count(1, "length");
            if (args.size() == 3) {
                // A constant text of one byte is required, which a quoted character or SPACE(1)
                // satisfies and CHR(48) does not, as it is evaluated for each record.
                auto* c = dynamic_cast<ConstNode*>(args[2].get());
                if (!c || c->kind != KeyKind::Character || c->s.size() != 1)
                    fail("the fill character of " + name + " must be one character in quotes");
                n->pad = c->s[0];
            }
            // Padding cuts as well as fills, so the result has exactly this many bytes for every
            // record that is not null.
            const size_t w = n->n;
            auto r = textFn(std::move(n), std::move(args[0]));
            r->width = w;
            return r;
        }
        if (is(name, "REPLICATE")) {
            arity(2, 2);
            want(*args[0], KeyKind::Character, name);
            auto n = std::make_unique<TextFnNode>(TextFnNode::Replicate);
            n->n = count(1, "count");
            // The most the copies can take: 3 times a 10-byte field is 30 bytes.
            const size_t w = n->n * args[0]->width;
            auto r = textFn(std::move(n), std::move(args[0]));
            r->width = w;
            return r;
        }
        if (is(name, "SPACE")) {
            arity(1, 1);
            auto c = std::make_unique<ConstNode>();
            c->kind = KeyKind::Character;
            // Built once while compiling, as a plain constant with no argument left to evaluate.
            c->s.assign(count(0, "length"), ' ');
            c->width = c->s.size();
            return c;
        }
        if (is(name, "SUBSTR")) {
            arity(2, 3);
            want(*args[0], KeyKind::Character, name);
            want(*args[1], KeyKind::Numeric, "the start of " + name);
            auto n = std::make_unique<SubstrNode>();
            n->kind = KeyKind::Character;
            size_t w = args[0]->width;
            double start = 0;
            if (args.size() == 3) {
                w = std::min(w, count(2, "length"));
            } else if (args[1]->constant(start) && start >= 1) {
                // Without a count a fixed start narrows the key: from 4 in a 10-byte text leaves
                // 10 - 4 + 1 = 7 bytes. A start that is computed or below 1 tells nothing in
                // advance, so the full width stands.
                w = start > static_cast<double>(w) ? 0 : w - static_cast<size_t>(start) + 1;
            }
            n->width = w;
            n->a = std::move(args[0]);
            n->start = std::move(args[1]);
            if (args.size() == 3) n->count = std::move(args[2]);
            return n;
        }
        if (is(name, "STR")) {
            arity(1, 3);
            want(*args[0], KeyKind::Numeric, name);
            auto n = std::make_unique<StrNode>();
            n->kind = KeyKind::Character;
            if (args.size() >= 2) n->len = static_cast<int>(count(1, "length"));
            if (args.size() == 3) n->dec = static_cast<int>(count(2, "decimals"));
            if (n->len == 0 || n->len > 255) fail("the length of STR must be 1 to 255");
            // With decimals that do not fit the length, the xBase programs show fewer.
            if (n->dec > 0 && n->dec > n->len - 2) n->dec = std::max(0, n->len - 2);
            // appendStr fills exactly this many characters, with blanks in front or with asterisks
            // throughout, so the width is exact and not just a limit.
            n->width = static_cast<size_t>(n->len);
            n->a = std::move(args[0]);
            return n;
        }
        if (is(name, "DTOS")) {
            arity(1, 1);
            want(*args[0], KeyKind::Date, name);
            auto n = std::make_unique<DtosNode>();
            n->kind = KeyKind::Character;
            n->width = 8;
            n->a = std::move(args[0]);
            return n;
        }
        if (is(name, "CHR")) {
            arity(1, 1);
            want(*args[0], KeyKind::Numeric, name);
            auto n = std::make_unique<ChrNode>();
            n->kind = KeyKind::Character;
            n->width = 1;
            n->a = std::move(args[0]);
            return n;
        }
        if (is(name, "IIF")) {
            arity(3, 3);
            want(*args[0], KeyKind::Logical, "the condition of IIF");
            // The node can report one kind only, and the code above it relies on that kind for
            // every record, whichever branch the record selects.
            if (args[1]->kind != args[2]->kind) fail("the two results of IIF are not of one type");
            auto n = std::make_unique<IifNode>();
            n->kind = args[1]->kind;
            // The wider branch sets the width; evaluate fills up a shorter result with blanks.
            n->width = std::max(args[1]->width, args[2]->width);
            n->cond = std::move(args[0]);
            n->yes = std::move(args[1]);
            n->no = std::move(args[2]);
            return n;
        }
        if (is(name, "DELETED")) {
            arity(0, 0);
            auto n = std::make_unique<DeletedNode>();
            n->kind = KeyKind::Logical;
            return n;
        }
        if (is(name, "EMPTY")) {
            arity(1, 1);
            auto n = std::make_unique<EmptyNode>();
            n->kind = KeyKind::Logical;
            n->a = std::move(args[0]);
            return n;
        }
        struct NumFn {
            const char* name;
            NumFnNode::Fn fn;
            KeyKind arg;
        };
        static const NumFn kNumFns[] = {
            {"VAL", NumFnNode::Val, KeyKind::Character},
            {"LEN", NumFnNode::Len, KeyKind::Character},
            {"INT", NumFnNode::Int, KeyKind::Numeric},
            {"ABS", NumFnNode::Abs, KeyKind::Numeric},
            {"ROUND", NumFnNode::Round, KeyKind::Numeric},
            {"YEAR", NumFnNode::Year, KeyKind::Date},
            {"MONTH", NumFnNode::Month, KeyKind::Date},
            {"DAY", NumFnNode::Day, KeyKind::Date},
        };
        for (const NumFn& f : kNumFns) {
            if (!is(name, f.name)) continue;
            // ROUND is the one function of this table that takes a second argument.
            arity(f.fn == NumFnNode::Round ? 2 : 1, f.fn == NumFnNode::Round ? 2 : 1);
            want(*args[0], f.arg, name);
            auto n = std::make_unique<NumFnNode>(f.fn);
            n->kind = KeyKind::Numeric;
            if (f.fn == NumFnNode::Round) {
                const double d = constNumber(*args[1], "the decimals of ROUND");
                if (d < -15 || d > 15) fail("the decimals of ROUND are out of range");
                n->digits = static_cast<int>(d);
            }
            n->a = std::move(args[0]);
            return n;
        }
        // An evaluation is given the bytes of a record and not its number, so keys on the record
        // number are refused outright.
        if (is(name, "RECNO")) fail("RECNO() is not known from a record's contents");
        if (is(name, "DTOC") || is(name, "CTOD"))
            fail("the function " + name +
                 " depends on the date format setting of the program "
                 "that made the index");
        fail("the function " + name + " is not known");
    }

    // Completes a text function over its argument and takes over the argument's width. That is
    // right for case changes and trims; callers whose result may have another width set it
    // afterwards.
    NodePtr textFn(std::unique_ptr<TextFnNode> n, NodePtr arg) {
        n->kind = KeyKind::Character;
        n->width = arg->width;
        n->a = std::move(arg);
        return n;
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------

struct IndexExpression::Impl {
    NodePtr root;
    // Index of the field when the whole expression is that one field, otherwise -1. Some numeric
    // key forms depend on the type, width and decimals of the field itself.
    int bare = -1;
};

IndexExpression::IndexExpression(std::string_view text, const DbaseLayout& layout,
                                 const CodePage& cp)
    : impl_(std::make_unique<Impl>()) {
    // The parser lives just for this constructor, so the text and the code page are not needed
    // afterwards; the layout is. A text that cannot be compiled throws EDatabaseError and leaves
    // no object.
    Parser parser(text, layout, cp);
    impl_->root = parser.parseAll();
    // A field wrapped in any function or operator is not bare, even where the value would be the
    // same.
    if (auto* f = dynamic_cast<const FieldNode*>(impl_->root.get())) impl_->bare = f->index;
}

// Defined here, where Impl is complete, because the unique_ptr has to be able to destroy it; the
// two moves below follow for the same reason.
IndexExpression::~IndexExpression() = default;
IndexExpression::IndexExpression(IndexExpression&&) noexcept = default;
IndexExpression& IndexExpression::operator=(IndexExpression&&) noexcept = default;

KeyKind IndexExpression::kind() const { return impl_->root->kind; }

// Length in bytes of a character result as evaluate delivers it. For the other kinds it is 0,
// since their key length follows from the index format.
size_t IndexExpression::width() const {
    return impl_->root->kind == KeyKind::Character ? impl_->root->width : 0;
}

int IndexExpression::bareField() const { return impl_->bare; }

// Fills the one member of KeyValue that fits the kind. Nulls come back with the flag set and that
// member emptied, so partial text or a half-computed number does not reach the key.
KeyValue IndexExpression::evaluate(const uint8_t* record) const {
    const Node& root = *impl_->root;
    KeyValue v;
    v.kind = root.kind;
    switch (root.kind) {
        case KeyKind::Character:
            v.text.reserve(root.width);
            v.null = !root.text(record, v.text);
            if (v.null) {
                v.text.clear();
            } else if (v.text.size() < root.width) {
                // Inside the tree a text has its natural length; here it becomes exactly width
                // bytes. TRIM(NAME) on a 10-byte field thus gives ten bytes again, with the blanks
                // at the end.
                v.text.append(root.width - v.text.size(), ' ');
            } else if (v.text.size() > root.width) {
                v.text.resize(root.width);
            }
            break;
        case KeyKind::Numeric:
            v.null = !root.number(record, v.number);
            if (v.null) v.number = 0;
            break;
        case KeyKind::Date:
            v.null = !root.date(record, v.julian);
            if (v.null) v.julian = 0;
            break;
        case KeyKind::Logical:
            v.null = !root.logical(record, v.logical);
            if (v.null) v.logical = false;
            break;
    }
    return v;
}

// For the FOR condition of a tag: true when the record belongs in the index.
bool IndexExpression::holds(const uint8_t* record) const {
    const Node& root = *impl_->root;
    if (root.kind != KeyKind::Logical)
        throw EDatabaseError(
            "A FOR condition must be true or false; this one gives a value of "
            "another type.");
    bool v = false;
    return root.logical(record, v) && v;  // a null condition leaves the record out
}

// ---------------------------------------------------------------------------------------
// Key bytes per index format.

namespace {

[[noreturn]] void refuseKey(const TagInfo& tag, const std::string& why) {
    throw EDatabaseError("The key of index tag " + tag.name + " cannot be made: " + why + ".");
}

// Adds exactly len bytes, cutting a longer text and filling up a shorter one.
void putPadded(std::string& out, const std::string& text, size_t len, char fill) {
    const size_t n = std::min(text.size(), len);
    out.append(text, 0, n);
    out.append(len - n, fill);
}

// A double as FoxPro keys hold it: big-endian, the sign bit set for values >= 0 and
// every bit inverted for negative ones, so that the bytes sort as the numbers do.
void putOrderedDouble(std::string& out, double d) {
    // Negative zero has its sign bit set and would otherwise be inverted like a negative number,
    // giving a key different from that of zero.
    if (d == 0) d = 0;  // -0 sorts as 0
    uint64_t bits = 0;
    std::memcpy(&bits, &d, 8);
    // 1.0 is 3FF0000000000000 and becomes BFF0000000000000; -1.0 is BFF0000000000000 and becomes
    // 400FFFFFFFFFFFFF, which sorts below it. Inverting all bits also reverses the order among the
    // negatives, so that -2 comes before -1.
    bits = (bits & 0x8000000000000000ull) ? ~bits : (bits | 0x8000000000000000ull);
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

// The plain double with its lowest byte first, whatever the byte order of the machine. Such bytes
// do not sort as the numbers do, unlike those of putOrderedDouble.
void putLeDouble(std::string& out, double d) {
    uint64_t bits = 0;
    std::memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

// dBASE's numeric keys of an MDX tag: 0x34 + the count of digits before the point, then
// the sign (0x80) with the digit count times four plus one, then the digits two to a
// byte from the first significant one. dBASE counts the digits as the field's width
// (an N(10,0) field gives 0x29 for 10, 15 and 20). Readers compare these keys by the
// number they spell, so 0 (no digits) and fractions (the point further left, or before
// the first digit) are written in the same form.
std::string mdxNumber(const TagInfo& tag, const IndexExpression& expr, const DbaseLayout& layout,
                      double v) {
    const int bare = expr.bareField();
    const DbaseField* f = bare >= 0 ? &layout.fields[static_cast<size_t>(bare)] : nullptr;
    // The form needs the width and decimals of a field, which a computed value does not have.
    if (!f || (f->type != 'N' && f->type != 'F'))
        refuseKey(tag, "numeric MDX keys of a computed expression are not supported");
    // Below this limit there are at most 18 digits before the point and 18 after it, 37 characters
    // with the point, which fit the buffer.
    if (!std::isfinite(v) || std::fabs(v) >= 1e18)
        refuseKey(tag, "the number is too large for a numeric MDX key");
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", std::clamp(f->decimals, 0, 18), std::fabs(v));
    std::string whole = text, fraction;
    if (const size_t point = whole.find('.'); point != std::string::npos) {
        fraction = whole.substr(point + 1);
        whole.resize(point);
    }
    // Traced for 12.5 in an N(6,2) field: the text 12.50 gives the digits 1250 with exponent 2,
    // and without the trailing zero 125. The key starts with 0x36, then 0x19 for a width of 6,
    // then 0x12 and 0x50, and the rest stays zero.
    std::string digits = whole + fraction;
    int exponent = static_cast<int>(whole.size());
    const size_t first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? std::string() : digits.substr(first);
    // Leading zeros move the point: 0.05 gives the digits 005 and exponent 1, less two zeros makes
    // -1, so the first byte is 0x33. A plain zero has no digits and ends at exponent 0, which is
    // 0x34.
    exponent -= first == std::string::npos ? exponent : static_cast<int>(first);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    std::string key(12, '\0');
    key[0] = static_cast<char>(0x34 + exponent);
    // The count has five bits between the sign bit and the two lowest ones, so 31 is the most it
    // can hold; a larger width would spill into the sign.
    const unsigned count = std::min<unsigned>(f->width, 31);
    // A negative number whose digits all rounded away is written as zero, without the sign.
    key[1] = static_cast<char>((count << 2) | 1 | (v < 0 && !digits.empty() ? 0x80 : 0));
    for (size_t i = 0; i < digits.size() && i < 20; ++i) {
        const auto d = static_cast<uint8_t>(digits[i] - '0');
        // Even positions go to the upper half of a byte and odd ones to the lower. Twenty digits
        // fill the ten bytes that follow the first two.
        key[2 + i / 2] |= static_cast<char>(i % 2 ? d : d << 4);
    }
    return key;
}

// A number as Clipper keys hold it: STR() in the key's width with its decimals, leading
// blanks as zeros; a negative number has its minus made a zero and then every digit d
// written as the byte ',' - d, so that it sorts below the positive ones.
std::string ntxNumber(const TagInfo& tag, double v) {
    std::string s;
    appendStr(v, static_cast<int>(tag.keyLength), tag.decimals, s);
    // With a length of 8 and two decimals, 12.5 becomes 00012.50. For -12.5 the blanks turn to
    // zeros, the minus turns to a zero as well, and then every digit is replaced, 1 by + and 2 by
    // *, while the point stays.
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') s[i++] = '0';
    if (i < s.size() && s[i] == '-') {
        s[i] = '0';
        for (char& c : s)
            if (c >= '0' && c <= '9') c = static_cast<char>(',' - (c - '0'));
    }
    return s;
}

// Guards against writing keys of one type into a tag that holds another. A key type of 0 names no
// type and lets any kind through; an NDX tag of numeric type may hold dates, as its date keys are
// doubles too.
bool typeFits(char keyType, KeyKind kind, IndexFormat format) {
    if (keyType == 0) return true;
    switch (kind) {
        case KeyKind::Character: return keyType == 'C';
        case KeyKind::Numeric: return keyType == 'N' || keyType == 'F';
        case KeyKind::Date: return keyType == 'D' || (format == IndexFormat::Ndx && keyType == 'N');
        case KeyKind::Logical: return keyType == 'L';
    }
    return false;
}

}  // namespace

// Turns an evaluated value into the bytes stored in the index. Whatever is returned has exactly
// tag.keyLength bytes; a value or length the format cannot take throws EDatabaseError instead. The
// expression and the layout are needed because some numeric forms depend on the field behind the
// value.
std::string encodeKey(IndexFormat format, const TagInfo& tag, const IndexExpression& expr,
                      const DbaseLayout& layout, const KeyValue& value) {
    const size_t len = tag.keyLength;
    if (len == 0) refuseKey(tag, "the tag's key length is 0");
    if (!typeFits(tag.keyType, value.kind, format))
        refuseKey(tag, std::string("the tag holds keys of type ") + tag.keyType +
                           " but its expression gives another type");
    std::string key;
    key.reserve(len);

    switch (format) {
        case IndexFormat::Cdx: {
            const size_t prefix = tag.nullable ? 1 : 0;
            // At least one byte must be left for the value after the null marker.
            if (len <= prefix) refuseKey(tag, "the tag's key length is too small");
            // A null is all zero bytes, with or without the prefix byte: tags made before a
            // field took nulls have no prefix and still hold NUL keys for them.
            if (value.null) return std::string(len, '\0');
            // Marks a value that is present. Nulls start with a zero byte, so they sort ahead of
            // every value, even ahead of one whose own bytes are all zero.
            if (tag.nullable) key.push_back('\x80');
            const size_t body = len - prefix;
            switch (value.kind) {
                case KeyKind::Character: putPadded(key, value.text, body, ' '); break;
                case KeyKind::Numeric: {
                    const int bare = expr.bareField();
                    const bool integer = bare >= 0 && layout.family == Family::VisualFoxPro &&
                                         layout.fields[static_cast<size_t>(bare)].type == 'I';
                    // A four-byte key is the integer itself, big-endian with its sign bit flipped
                    // so that the bytes sort as the numbers do: 5 gives 80 00 00 05 and -1 gives
                    // 7F FF FF FF. An eight-byte key on the same kind of field takes the double
                    // form below.
                    if (integer && body == 4) {
                        const auto raw = static_cast<uint32_t>(
                                             static_cast<int32_t>(std::llround(value.number))) ^
                                         0x80000000u;
                        for (int i = 3; i >= 0; --i)
                            key.push_back(static_cast<char>((raw >> (8 * i)) & 0xFF));
                    } else if (body == 8) {
                        putOrderedDouble(key, value.number);
                    } else {
                        refuseKey(tag, "a numeric key of " + std::to_string(body) +
                                           " bytes is not known");
                    }
                    break;
                }
                case KeyKind::Date:
                    if (body != 8)
                        refuseKey(tag,
                                  "a date key of " + std::to_string(body) + " bytes is not known");
                    // A date is keyed by its Julian day number in the same sortable form as a
                    // number, so a blank date, day 0, comes before every later day.
                    putOrderedDouble(key, static_cast<double>(value.julian));
                    break;
                case KeyKind::Logical:
                    if (body != 1)
                        refuseKey(tag, "a logical key of " + std::to_string(body) +
                                           " bytes is not known");
                    key.push_back(value.logical ? 'T' : 'F');
                    break;
            }
            return key;
        }
        case IndexFormat::Ntx:
            // This format has no form here for a null, so the value is refused rather than stored
            // as a blank that could not be told from a real one.
            if (value.null) refuseKey(tag, "the value is null");
            switch (value.kind) {
                case KeyKind::Character: putPadded(key, value.text, len, ' '); return key;
                case KeyKind::Numeric: return ntxNumber(tag, value.number);
                case KeyKind::Date: {
                    std::string d;
                    appendDtos(value.julian, d);
                    // The date goes in as YYYYMMDD text, which sorts by day as it stands. A key
                    // longer than eight bytes is filled with zero bytes, not with blanks.
                    putPadded(key, d, len, '\0');
                    return key;
                }
                case KeyKind::Logical:
                    key.push_back(value.logical ? 'T' : 'F');
                    // The letter takes the first byte and zeros take the rest; the length was
                    // checked above, so len - 1 cannot wrap around.
                    key.append(len - 1, '\0');
                    return key;
            }
            break;
        case IndexFormat::Ndx:
        case IndexFormat::Mdx:
            if (value.null) refuseKey(tag, "the value is null");
            switch (value.kind) {
                case KeyKind::Character: putPadded(key, value.text, len, ' '); return key;
                case KeyKind::Numeric:
                    if (format == IndexFormat::Mdx) {
                        if (len != 12) refuseKey(tag, "a numeric MDX key is 12 bytes");
                        // Numbers alone differ between these two formats: MDX has its packed
                        // digits in twelve bytes, NDX the plain eight-byte double.
                        return mdxNumber(tag, expr, layout, value.number);
                    }
                    if (len != 8) refuseKey(tag, "a numeric NDX key is 8 bytes");
                    putLeDouble(key, value.number);
                    return key;
                case KeyKind::Date:
                    if (len != 8) refuseKey(tag, "a date key is 8 bytes");
                    // Both dBASE formats key a date by its Julian day number as a little-endian
                    // double.
                    putLeDouble(key, static_cast<double>(value.julian));
                    return key;
                case KeyKind::Logical: refuseKey(tag, "dBASE indexes take no logical keys");
            }
            break;
    }
    // Reached only when the format or the kind of the value is none of the listed ones; it throws,
    // so the function does not end without a result.
    refuseKey(tag, "the index format is not known");
}

}  // namespace torvek::dbase
