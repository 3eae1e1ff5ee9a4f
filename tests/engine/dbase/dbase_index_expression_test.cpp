// The key and FOR expressions of xBase index tags: values on real records, the refusals,
// and the order of numeric keys. (That they give exactly the entries real index files
// hold is checked against Perl's reader in dbase_index_expression_oracle_test.cpp.)
#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/codepage/CodePage.h"
#include "engine/dbase/DbaseCodePages.h"
#include "engine/dbase/DbaseLayout.h"
#include "engine/dbase/DbaseValues.h"
#include "engine/dbase/IndexExpression.h"
#include "engine/io/File.h"
#include "engine/table/Errors.h"
#include "engine/table/Value.h"
#include "tests/engine/support/dbase_index_table.h"
#include "tests/engine/support/dbase_test_util.h"
#include "tests/support/Process.h"

namespace {

using namespace torvek;
using namespace torvek::dbase;
namespace fs = std::filesystem;
using namespace dbaseexpr;

// --- values on the records of a small table ----------------------------------------------

// What each expression should give, worked out from the decoded field values by another
// route than the evaluator's (whole strings through ICU and the code page, printf).
struct Expect {
    // The order of the members matters, since the cases fill them by position: Expect{{}, 0, 5}
    // sets `julian`. The test compares only the member that belongs to the case's kind.
    std::string text;  // character results, before padding
    double number = 0;
    int64_t julian = 0;
    bool logical = false;
};

// Fails the running test if the code page cannot hold the text, so a wrong expectation is not
// mistaken for a wrong result.
std::string encodeText(const CodePage& cp, const std::u16string& s) {
    std::string out;
    EXPECT_TRUE(cp.encode(s, out));
    return out;
}

// The field's stored bytes with their padding, not the decoded value. The padding has to stay,
// because the widths of the expected keys and the behaviour of TRIM and of the minus operator
// depend on it.
std::string rawText(const Table& t, size_t rec, const std::string& name) {
    const DbaseField& f = t.layout.fields[static_cast<size_t>(fieldIndex(t, name))];
    return std::string(reinterpret_cast<const char*>(t.record(rec)) + f.offset, f.width);
}

// Upper/lower case of a stored text through ICU, one character at a time, keeping
// characters whose other case the code page cannot hold in one byte.
std::string caseOf(const Table& t, const std::string& raw, bool upper) {
    std::u16string u = t.cp->decode(raw);
    for (char16_t& c : u) {
        // The one-character mappings keep the number of characters the same, unlike full string
        // case mapping, which may turn one letter into two. A fixed-width field therefore keeps
        // its width.
        const UChar32 o = upper ? u_toupper(c) : u_tolower(c);
        if (o <= 0xFFFF && t.cp->fromUnicode(static_cast<char16_t>(o)))
            c = static_cast<char16_t>(o);
    }
    return encodeText(*t.cp, u);
}

// Removes spaces only; tabs and zero bytes stay.
std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
// A text of nothing but spaces has no first other character; then its whole size is erased and the
// result is empty.
std::string ltrim(std::string s) {
    s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
    return s;
}
// The format must take a width, a precision and a double in that order, as "%*.*f" does. With 42,
// width 6 and no decimals it gives four spaces and "42". The width is a minimum: a longer number
// is not cut to it.
std::string fmt(const char* f, double v, int w, int d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, w, d, v);
    return buf;
}
// A null counts as 0, the value the expressions are expected to use for a blank number.
double numberOf(const Value& v) {
    return v.isNull() ? 0 : (v.kind == ValueKind::Int ? double(v.i) : v.f);
}
// Date values count days from 1 January 1970, which is Julian day 2440588. A null date becomes day
// 0, so date arithmetic on a blank field starts from 0.
int64_t julianOf(const Value& v) { return v.isNull() ? 0 : v.i + 2440588; }
// A null gives eight spaces, as wide as a real date, so the parts that follow it in a key keep
// their place. 29 February 2024 gives "20240229".
std::string dtos(const Value& v) {
    if (v.isNull()) return std::string(8, ' ');
    int64_t y;
    unsigned m, d;
    civilFromDays(v.i, y, m, d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02u%02u", int(y), m, d);
    return buf;
}

// Runs each expression over all records of the table and compares the result with one worked out
// by the case's own function. Kind and width belong to the compiled expression and are checked
// once, the values record by record.
TEST(IndexExpression, EvaluatesKeyAndForExpressionsOnRealRecords) {
    const Table t = loadTable(std::string(TORVEK_FIXTURES_DIR) + "/cursor/people.dbf");
    // Without this an empty or shortened table would let the record loop pass with little or
    // nothing checked.
    ASSERT_GE(t.layout.records, 8u);

    // One expression with its expected kind and key width (0 for kinds other than character).
    // `want` takes a record index from 0 and computes the expected value of that record.
    struct Case {
        std::string expr;
        KeyKind kind;
        size_t width;
        std::function<Expect(size_t)> want;
    };
    auto v = [&](size_t r, const char* f) { return fieldValue(t, r, f); };
    auto raw = [&](size_t r, const char* f) { return rawText(t, r, f); };
    const std::vector<Case> cases = {
        {"nafn", KeyKind::Character, 20, [&](size_t r) { return Expect{raw(r, "NAFN")}; }},
        {"Field->Nafn", KeyKind::Character, 20, [&](size_t r) { return Expect{raw(r, "NAFN")}; }},
        {"people->BAER", KeyKind::Character, 15, [&](size_t r) { return Expect{raw(r, "BAER")}; }},
        {"UPPER(NAFN)", KeyKind::Character, 20,
         [&](size_t r) { return Expect{caseOf(t, raw(r, "NAFN"), true)}; }},
        {"lower(baer)+\"/\"+UPPE(baer)", KeyKind::Character, 31,
         [&](size_t r) {
             // The width is 15 + 1 + 15 = 31: changing the case leaves the field's width as it is.
             return Expect{caseOf(t, raw(r, "BAER"), false) + "/" +
                           caseOf(t, raw(r, "BAER"), true)};
         }},
        {"TRIM(NAFN)+BAER", KeyKind::Character, 35,
         [&](size_t r) { return Expect{rtrim(raw(r, "NAFN")) + raw(r, "BAER")}; }},
        {"NAFN-BAER", KeyKind::Character, 35,
         [&](size_t r) {
             // Minus joins two texts and moves the left one's trailing spaces to the end. A
             // four-letter name in the 20-byte NAFN gives the name, the 15 bytes of BAER and then
             // 16 spaces, 35 in all.
             const std::string n = raw(r, "NAFN"), b = raw(r, "BAER");
             return Expect{rtrim(n) + b + std::string(n.size() - rtrim(n).size(), ' ')};
         }},
        {"ALLTRIM(SUBSTR(NAFN, 2, 6))+[|]", KeyKind::Character, 7,
         [&](size_t r) { return Expect{ltrim(rtrim(raw(r, "NAFN").substr(1, 6))) + "|"}; }},
        {"SUBS(NAFN,4)", KeyKind::Character, 17,
         [&](size_t r) { return Expect{raw(r, "NAFN").substr(3)}; }},
        {"LEFT(NAFN,3)+RIGHT(BAER,4)+LTRIM(STR(ALDUR))", KeyKind::Character, 17,
         [&](size_t r) {
             // BAER is 15 bytes wide, so its last four start at index 11. STR without a width
             // gives 10 characters, and LTRIM may shorten the text but not the declared width: 3 +
             // 4 + 10 = 17.
             return Expect{raw(r, "NAFN").substr(0, 3) + raw(r, "BAER").substr(11) +
                           ltrim(fmt("%*.*f", numberOf(v(r, "ALDUR")), 10, 0))};
         }},
        {"STR(LAUN,12,2)+STR(ALDUR,4)+STR(LAUN)", KeyKind::Character, 26,
         [&](size_t r) {
             // STR without decimals is expected to round halves away from zero, so the value goes
             // through std::round first. Left to printf, an exact half would usually go to the
             // even neighbour: 2.5 would print as 2 instead of 3.
             const double laun = numberOf(v(r, "LAUN"));
             return Expect{fmt("%*.*f", laun, 12, 2) + fmt("%*.*f", numberOf(v(r, "ALDUR")), 4, 0) +
                           fmt("%*.*f", std::round(laun), 10, 0)};
         }},
        {"DTOS(FAEDD)+DTOS(FAEDD+31)", KeyKind::Character, 16,
         [&](size_t r) {
             // A blank date is day 0, and adding 31 gives Julian day 31, not another blank. ofDate
             // counts from 1970, so that day is written as 31 - 2440588. For a real date the 31
             // days are simply added to its day count.
             Value d = v(r, "FAEDD");
             Value later = d;
             if (!d.isNull()) later.i += 31;
             return Expect{dtos(d) +
                           (d.isNull() ? dtos(Value::ofDate(31 - 2440588)) : dtos(later))};
         }},
        {"PADL(TRIM(BAER),18,'*')+PADR(LEFT(NAFN,2),4)+PADC('ab',6,'.')", KeyKind::Character, 28,
         [&](size_t r) {
             // BAER holds at most 15 bytes, so 18 - b.size() cannot go below zero. The declared
             // widths add up to 18 + 4 + 6 = 28, and PADC splits its four fill characters evenly
             // around "ab".
             const std::string b = rtrim(raw(r, "BAER"));
             return Expect{std::string(18 - b.size(), '*') + b + raw(r, "NAFN").substr(0, 2) +
                           "  " + "..ab.."};
         }},
        {"IIF(VIRKUR, 'yes', 'no')", KeyKind::Character, 3,
         [&](size_t r) {
             // A null logical takes the "no" branch. That result is one byte shorter than "yes"
             // and is padded to the width of 3 before the comparison.
             const Value b = v(r, "VIRKUR");
             return Expect{!b.isNull() && b.i ? "yes" : "no"};
         }},
        {"VAL(STR(ALDUR)) * 2 - 1", KeyKind::Numeric, 0,
         [&](size_t r) {
             // The trip through STR and VAL is left out of the expectation, because it does not
             // change a whole number.
             return Expect{{}, numberOf(v(r, "ALDUR")) * 2 - 1};
         }},
        {"-LAUN/4 + INT(ALDUR/7) + ROUND(LAUN/3, 1)", KeyKind::Numeric, 0,
         [&](size_t r) {
             // ROUND is imitated by printing one decimal and reading the text back. INT cuts
             // toward zero, which std::trunc does too; std::floor would differ for negative
             // numbers.
             const double laun = numberOf(v(r, "LAUN"));
             const double third = std::stod(fmt("%*.*f", laun / 3, 1, 1));
             return Expect{{}, -laun / 4 + std::trunc(numberOf(v(r, "ALDUR")) / 7) + third};
         }},
        {"FAEDD - 1", KeyKind::Date, 0,
         [&](size_t r) {
             // One day before the blank date's day 0 is -1, so a negative day is a proper result
             // here and not an error mark.
             const Value d = v(r, "FAEDD");
             return Expect{{}, 0, d.isNull() ? -1 : julianOf(d) - 1};
         }},
        {"FAEDD", KeyKind::Date, 0,
         [&](size_t r) {
             return Expect{{}, 0, julianOf(v(r, "FAEDD"))};
         }},
        {"ALDUR > 40 .AND. .NOT. DELETED()", KeyKind::Logical, 0,
         [&](size_t r) {
             // The first byte of a record is its deletion mark, '*' when deleted. A null ALDUR
             // counts as 0 and so is not above 40.
             return Expect{{}, 0, 0, numberOf(v(r, "ALDUR")) > 40 && t.record(r)[0] != '*'};
         }},
        {"dele() .or. !virkur", KeyKind::Logical, 0,
         [&](size_t r) {
             // A null VIRKUR counts as false, which makes its negation true.
             const Value b = v(r, "VIRKUR");
             return Expect{{}, 0, 0, t.record(r)[0] == '*' || b.isNull() || !b.i};
         }},
        {"NAFN = 'J' .AND. NAFN # 'Jón K' .AND. 'vík' $ LOWER(BAER)", KeyKind::Logical, 0,
         [&](size_t r) {
             // A single = compares only as far as the right-hand text reaches, so NAFN = 'J' asks
             // whether the name begins with J, and # is the opposite of that test. The $ operator
             // asks whether the left text occurs anywhere in the right one.
             const std::string n = raw(r, "NAFN");
             const std::string vik = encodeText(*t.cp, u"vík");
             return Expect{{},
                           0,
                           0,
                           n[0] == 'J' && n.rfind(encodeText(*t.cp, u"Jón K"), 0) != 0 &&
                               caseOf(t, raw(r, "BAER"), false).find(vik) != std::string::npos};
         }},
        {"NAFN == TRIM(NAFN) .OR. (ALDUR >= 45 .AND. ALDUR <= 52) .OR. EMPTY(FAEDD)",
         KeyKind::Logical, 0,
         [&](size_t r) {
             // Unlike =, the == operator compares whole texts: NAFN equals its trimmed form only
             // if it has no trailing space. EMPTY is true for a blank date, which the field reader
             // gives as null.
             const double a = numberOf(v(r, "ALDUR"));
             const std::string n = raw(r, "NAFN");
             return Expect{
                 {}, 0, 0, n == rtrim(n) || (a >= 45 && a <= 52) || v(r, "FAEDD").isNull()};
         }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        // Expressions come in the table's code page, as index files hold them.
        const IndexExpression e(encodeText(*t.cp, fromUtf8(c.expr)), t.layout, *t.cp);
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_EQ(e.width(), c.width);
        for (size_t r = 0; r < t.layout.records; ++r) {
            SCOPED_TRACE("record " + std::to_string(r + 1));
            const KeyValue got = e.evaluate(t.record(r));
            const Expect want = c.want(r);
            // Blank fields are expected to give ordinary values (0, day 0, false, spaces) and not
            // null keys.
            EXPECT_FALSE(got.null);
            switch (c.kind) {
                case KeyKind::Character: {
                    std::string padded = want.text;
                    // Character keys have a fixed width whatever the record holds, so the
                    // expectation is filled up with spaces. Note that resize would also cut a
                    // longer text, so `want` must not return more than `width` bytes.
                    padded.resize(c.width, ' ');
                    // Compared as hex, because the texts are in the table's code page and may not
                    // print legibly; the plain text is added to the message.
                    EXPECT_EQ(hex(got.text), hex(padded)) << got.text;
                    break;
                }
                // The expectation may reach the number by other floating-point steps, such as the
                // printed and reread ROUND, so the last bits are allowed to differ.
                case KeyKind::Numeric: EXPECT_NEAR(got.number, want.number, 1e-9); break;
                case KeyKind::Date:
                    EXPECT_EQ(got.julian, want.julian == -1 ? -1 : want.julian);
                    break;
                case KeyKind::Logical:
                    EXPECT_EQ(got.logical, want.logical);
                    // holds() is the route FOR conditions take; it must agree with evaluate() on
                    // the same record.
                    EXPECT_EQ(e.holds(t.record(r)), want.logical);
                    break;
            }
        }
    }

    // Only a bare field is one.
    EXPECT_EQ(IndexExpression("baer", t.layout, *t.cp).bareField(), fieldIndex(t, "BAER"));
    // Parentheses do not stop an expression from being a bare field, while a function around the
    // field does and gives -1.
    EXPECT_EQ(IndexExpression("(baer)", t.layout, *t.cp).bareField(), fieldIndex(t, "BAER"));
    EXPECT_EQ(IndexExpression("UPPER(baer)", t.layout, *t.cp).bareField(), -1);
}

// Each pair is an expression and a word its refusal must contain, so that the user learns which
// part is the obstacle. Most refusals come from the constructor, before any record is read; the
// checks after the loop cover those of holds() and encodeKey().
TEST(IndexExpression, RefusesWhatItCannotEvaluateByName) {
    const Table t = loadTable(std::string(TORVEK_FIXTURES_DIR) + "/cursor/people.dbf");
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"SOUNDEX(NAFN)", "SOUNDEX"},
        {"UPPE(NOSUCH)", "NOSUCH"},
        {"&cKey", "macro"},
        {"M->NAFN", "memory variable"},
        {"RECNO()", "RECNO"},
        {"DTOC(FAEDD)", "DTOC"},
        {"STR(ALDUR, LEN(NAFN))", "STR"},
        {"NAFN + ALDUR", "character"},
        {"UPPER(ALDUR)", "UPPER"},
        {"SUBSTR(NAFN, 2", "')'"},
        {"IIF(VIRKUR, NAFN, ALDUR)", "IIF"},
        {"ALDUR ** 2", "**"},
        {"NAFN .XOR. BAER", ".XOR."},
        {"STR(ALDUR, 3, 1, 2)", "STR"},
        {"BAER = 3", "compared"},
        {"'open", "not closed"},
        {"", "ends early"},
        // Nesting and length are bounded, so that an expression cannot take the stack.
        {std::string(65, '(') + "NAFN" + std::string(65, ')'), "more than 64 levels"},
        {[] {
             // 65 operators, one more than the allowed depth. Brackets, .NOT. and the minus sign
             // are each tried, since each of them nests in its own way.
             std::string e;
             for (int i = 0; i < 65; ++i) e += ".NOT. ";
             return e + "VIRKUR";
         }(),
         "more than 64 levels"},
        {std::string(65, '-') + "ALDUR", "more than 64 levels"},
        {std::string(50000, '('), "longer than 4096 characters"},
    };
    // Reaching the line after the constructor means the expression was accepted, which is a
    // failure. An exception of another type is not caught here and fails the test as well.
    for (const auto& [expr, word] : refused) {
        SCOPED_TRACE(expr);
        try {
            IndexExpression e(expr, t.layout, *t.cp);
            ADD_FAILURE() << "accepted";
        } catch (const EDatabaseError& err) {
            EXPECT_NE(std::string(err.what()).find(word), std::string::npos) << err.what();
        }
    }
    // Below the bound nesting is as usual.
    EXPECT_EQ(IndexExpression(std::string(60, '(') + "baer" + std::string(60, ')'), t.layout, *t.cp)
                  .bareField(),
              fieldIndex(t, "BAER"));
    // A FOR condition must be logical.
    const IndexExpression key("NAFN", t.layout, *t.cp);
    // A character expression compiles without complaint; the refusal comes when it is used as a
    // condition.
    EXPECT_THROW(key.holds(t.record(0)), EDatabaseError);

    // Keys a format cannot hold, or that this program does not know how to write.
    TagInfo mdx;
    mdx.name = "LAUN";
    mdx.keyLength = 12;
    mdx.keyType = 'N';
    const IndexExpression laun("LAUN", t.layout, *t.cp);
    // The expression itself is valid and evaluates. Only writing its result as a numeric MDX key
    // is refused, so the exception must come from encodeKey.
    const IndexExpression twice("LAUN*2", t.layout, *t.cp);
    EXPECT_THROW(encodeKey(IndexFormat::Mdx, mdx, twice, t.layout, twice.evaluate(t.record(0))),
                 EDatabaseError)
        << "a number computed by the expression has no width to count its digits by";
    TagInfo cdx;
    cdx.name = "NAFN";
    cdx.keyLength = 20;
    // The flag is set by hand on a key that still holds the record's text, which shows that
    // encodeKey goes by the flag and not by the leftover text.
    KeyValue null = key.evaluate(t.record(0));
    null.null = true;
    // A null is all zero bytes, with the null prefix or (a tag made before the field took
    // nulls) without it.
    EXPECT_EQ(encodeKey(IndexFormat::Cdx, cdx, key, t.layout, null), std::string(20, '\0'));
    cdx.nullable = true;
    // One byte more than the 20 of the field, to make room for the null prefix.
    cdx.keyLength = 21;
    EXPECT_EQ(encodeKey(IndexFormat::Cdx, cdx, key, t.layout, null), std::string(21, '\0'));
    TagInfo ndx;
    ndx.name = "V";
    ndx.keyLength = 1;
    const IndexExpression flag("VIRKUR", t.layout, *t.cp);
    EXPECT_THROW(encodeKey(IndexFormat::Ndx, ndx, flag, t.layout, flag.evaluate(t.record(0))),
                 EDatabaseError);
}

// Numbers in the key forms whose order the formats rely on: the byte order of the keys
// must be the order of the numbers, negative ones included.
TEST(IndexExpression, NumericKeysSortAsTheirNumbers) {
    const Table t = loadTable(std::string(TORVEK_FIXTURES_DIR) + "/cursor/people.dbf");
    const IndexExpression e("LAUN", t.layout, *t.cp);
    // In rising order and across zero, with fractions and different numbers of digits on both
    // sides, because those are the places where a byte order can part from the numeric one. The
    // loop relies on this order: each number must be greater than the one before.
    const std::vector<double> numbers = {-1e6, -1234.56, -2,  -1.5, -0.25,  0,
                                         0.25, 1,        1.5, 2,    999.99, 1e6};
    for (IndexFormat format : {IndexFormat::Cdx, IndexFormat::Ntx}) {
        TagInfo tag;
        tag.name = "LAUN";
        // The CDX key takes 8 bytes and the NTX key is a text of 10 characters, with two decimals
        // as set below.
        tag.keyLength = format == IndexFormat::Cdx ? 8 : 10;
        tag.decimals = 2;
        std::string previous;
        for (double n : numbers) {
            // The value is made by hand instead of being evaluated from a record, so numbers that
            // the table does not contain can be tried. The expression is passed along for what
            // encodeKey needs to know about the key.
            KeyValue v;
            v.kind = KeyKind::Numeric;
            v.number = n;
            const std::string key = encodeKey(format, tag, e, t.layout, v);
            ASSERT_EQ(key.size(), tag.keyLength);
            // The first number has nothing to be compared with. std::string compares its
            // characters as unsigned bytes, so this is plain byte order, also for bytes of 0x80
            // and above.
            if (!previous.empty()) {
                EXPECT_LT(previous, key) << n;
            }
            previous = key;
            if (format == IndexFormat::Ntx && n >= 0) {
                // From zero up, an NTX key is the right-aligned number with zeros in place of the
                // leading spaces: 1.5 becomes "0000001.50". Negative keys are checked only by
                // their order.
                std::string s = fmt("%*.*f", n, 10, 2);
                std::replace(s.begin(), s.end(), ' ', '0');
                EXPECT_EQ(key, s);
            }
        }
    }
}

// Key and FOR expressions met in public xBase programs (INDEX ON ... in .prg sources)
// and in the real index files: each one compiles and evaluates, or is refused naming
// what it cannot do.
TEST(IndexExpression, ExpressionsFoundInPublicProgramsEvaluateOrAreRefusedByName) {
    using dbasetest::DbfField;
    // The field names the programs' expressions refer to, with types and widths that let them
    // compile. A field missing here would make an expression fail for its name and not for the
    // reason listed below.
    const std::vector<DbfField> fields = {
        {"BNAME", 'C', 20},     {"INACTIVE", 'L', 1},     {"NAME", 'C', 20},
        {"DATAS", 'D', 8},      {"EMPS", 'C', 4},         {"DOPES", 'C', 4},
        {"NUMES", 'N', 6},      {"VALUTA", 'D', 8},       {"BRRAC", 'C', 6},
        {"DATA_IN", 'D', 8},    {"RESOURCE", 'C', 10},    {"TIME_IN", 'C', 5},
        {"DATE", 'D', 8},       {"TIME", 'C', 8},         {"F2_EMISSAO", 'D', 8},
        {"F2_CLIENTE", 'C', 6}, {"F2_LOJA", 'C', 2},      {"F2_DOC", 'C', 9},
        {"F2_SERIE", 'C', 3},   {"GODINA", 'N', 4},       {"MJESEC", 'N', 2},
        {"IDRJ", 'C', 2},       {"OBR", 'C', 1},          {"IDRADN", 'C', 6},
        {"KPL", 'N', 6},        {"KGP", 'N', 6},          {"S_PACK1", 'N', 5},
        {"S_CODE", 'C', 10},    {"VALOR", 'N', 12, 2},    {"FNAME", 'C', 50},
        {"KOD", 'N', 4},        {"FIO", 'C', 50},         {"VTIPFUN", 'C', 1},
        {"CODANAL", 'C', 10},   {"CODPART", 'C', 10},     {"K", 'C', 10},
        {"ACCTNO", 'C', 10},    {"SHIFR", 'C', 10},       {"DS", 'C', 3},
        {"SY", 'C', 3},         {"AGE", 'N', 3},          {"SEX", 'C', 1},
        {"NOME", 'C', 30},      {"RV_QTVEN", 'N', 15, 2}, {"RV_CODGE", 'N', 6},
        {"RV_DESCR", 'C', 30},  {"STYLE", 'C', 19},       {"CTKTNO", 'C', 6},
        {"PARENTID", 'N', 10},  {"OBJECTTYPE", 'C', 10},  {"OBJECTNAME", 'C', 50},
        {"CUSTOMERID", 'C', 5}, {"DATE_U1", 'D', 8},      {"TT_PERSID", 'N', 8},
        {"TT_EFFDT", 'D', 8},   {"TT_INOUT", 'C', 3},     {"ID_TOVAR", 'N', 10},
        {"WORD", 'C', 30},      {"CINFOS", 'C', 100},     {"F4240FEM", 'D', 8},
    };
    // Starts at 1 for the deletion mark in front of the fields.
    size_t width = 1;
    for (const auto& f : fields) width += static_cast<size_t>(f.width);
    // The leading space is the deletion mark of a record that is not deleted, so DELETED() is
    // false for it.
    std::string record(width, ' ');
    // one filled record: numbers and dates where the fields are
    size_t at = 1;
    for (const auto& f : fields) {
        std::string v;
        // Right-aligned "42", which needs a field at least 2 wide; MJESEC, the narrowest number,
        // is filled completely.
        if (f.type == 'N') v = std::string(size_t(f.width) - 2, ' ') + "42";
        if (f.type == 'D') v = "20240229";
        if (f.type == 'L') v = "F";
        if (f.type == 'C') v = std::string(size_t(f.width), 'x');
        // Each value is exactly as long as its field, so the replacement keeps the record's length
        // and the later fields stay in place. That is why `at` can move on by the field width
        // alone.
        record.replace(at, v.size(), v);
        at += static_cast<size_t>(f.width);
    }
    dbasetest::TempDir dir;
    const std::string path = (dir.path() / "wild.dbf").string();
    dbasetest::writeBytes(path, dbasetest::buildDbf(0x03, 0x03, fields, {record}));
    // The table is written to disk and loaded like the others, so the offsets and widths come from
    // the real reader and not from the list above.
    const Table t = loadTable(path);

    // (expression, empty when it evaluates, else a word its refusal must hold)
    const std::vector<std::pair<std::string, std::string>> wild = {
        {"UPPER(bname)", ""},
        {"!inactive", ""},
        {"Upper( FIELD->NAME )", ""},
        {"DTOS(Datas) + Emps + Dopes + STR(Numes, 6)", ""},
        {"DTOS(VALUTA)+BRRAC", ""},
        {"dtos(PRESA->DATA_IN)+PRESA->RESOURCE+PRESA->TIME_IN", ""},
        {"DTOS(date) + time", ""},
        {"Dtos(F2_EMISSAO)+F2_CLIENTE+F2_LOJA+F2_DOC+F2_SERIE", ""},
        {"Str( godina, 4, 0 ) + Str( mjesec, 2, 0 ) + idrj", ""},
        {"Str( field->godina ) + Str( field->mjesec ) + field->obr", ""},
        {"STR(KPL)+STR(KGP)", ""},
        {"str(S_pack1,5)+S_code", ""},
        {"str(valor) + dtos(date)", ""},
        {"upper(fname)", ""},
        {"iif( kod > 0, '1', '0' ) + Upper( fio )", ""},
        {"IIF(ALLTRIM(VTIPFUN)='F',CODANAL,CODPART)", ""},
        {"IIF(DELETED(),'Z',k)", ""},
        {"NOT DELETED()", ""},
        {".NOT.DELETED()", ""},
        {"substr( acctno, -5,5 )", ""},
        {"SubStr( FIELD->shifr, 1, 2 ) + FIELD->ds + FIELD->sy + STR(FIELD->age,3) + FIELD->sex",
         ""},
        {"Substr(Nome,1,1)", ""},
        {"substr(str(RV_CODGE,6),3,2)+upper(RV_DESCR)", ""},
        {"SUBSTR(STYLE,1,12)+CTKTNO", ""},
        {"STR(parentid)+objecttype+LOWER(objectname)", ""},
        {"ALLTRIM(UPPER(customerid))", ""},
        {"DTOS(TTOD(sortdate))+TTOC(sortdate,2)", "SORTDATE"},
        {"DTOS(DATE) + BINTOC(id_tovar)", "BINTOC"},
        {"Str( godina, 4, 0 ) + SortPrez( idradn )", "SORTPREZ"},
        {"str(TT_PERSID,8)+dtoc(TT_EFFDT)+trim(TT_INOUT)", "DTOC"},
        {"dtos(date_u1) +fsort_usl(shifr)", "FSORT_USL"},
        {"descend(str(RV_QTVEN,15,2))", "DESCEND"},
        {"substr(word,1,2)+padr(c_metafone(alltrim(word),5),6)", "C_METAFONE"},
        {"SUBSTR(DTOC(f4240fem), 7, 4)", "DTOC"},
        {"SUBSTR(CrTefResp.cInfos, 1, 3)", "alias.field"},
        {"IIF(vOrden=1,NOME,CODANAL)", "VORDEN"},
        {"SUBSTR(&_CAMPO,1,100)", "macro"},
    };
    for (const auto& [expr, refusal] : wild) {
        SCOPED_TRACE(expr);
        // For these it is enough that they compile and evaluate on the filled record. Their values
        // are not checked here; only a null result is turned down.
        if (refusal.empty()) {
            const IndexExpression e(expr, t.layout, *t.cp);
            const KeyValue v = e.evaluate(t.record(0));
            EXPECT_FALSE(v.null);
            // The text must come back filled to the declared width even where the expression
            // trims, as in ALLTRIM(UPPER(customerid)).
            if (e.kind() == KeyKind::Character) {
                EXPECT_EQ(v.text.size(), e.width());
            }
            continue;
        }
        // Refusals must come from the constructor, without a record. Unknown names are looked for
        // in upper case whatever the source wrote: SortPrez must appear as SORTPREZ.
        try {
            IndexExpression e(expr, t.layout, *t.cp);
            ADD_FAILURE() << "accepted";
        } catch (const EDatabaseError& err) {
            EXPECT_NE(std::string(err.what()).find(refusal), std::string::npos) << err.what();
        }
    }
}

}  // namespace
