/*
 * Turns a parsed filter tree into a tree of predicates that test one raw record at a time. Each
 * condition is resolved once against the table's field definitions, so field lookup, value
 * parsing, encoding and folding of the wanted value are not repeated per record. Field type,
 * operator and flags then pick the predicate, preferring stored bytes over decoded values where
 * the code page allows it. Predicates keep references to the table and read through it on every
 * test, so the table must outlive them.
 */
#include <unicode/ucol.h>

#include <cmath>

#include "engine/codepage/CodePage.h"
#include "engine/cursor/Display.h"
#include "engine/cursor/filter/Filter.h"
#include "engine/table/Errors.h"

namespace torvek {

std::optional<uint32_t> prefixInPlace(const TableFile& file, int field,
                                      std::u16string_view prefix) {
    uint32_t offset = 0, width = 0;
    // A prefix ending in a blank could match mere padding, and a NUL could do the same, so both
    // are refused. A prefix longer than the field would make the caller read into the next field.
    // The length is counted in UTF-16 units and used as bytes, which agrees only when each
    // character takes one byte; compileCondition asks only for single-byte code pages.
    if (prefix.empty() || prefix.back() == u' ' ||
        prefix.find(u'\0') != std::u16string_view::npos || !file.fixedText(field, offset, width) ||
        prefix.size() > width)
        return std::nullopt;
    return offset;
}

int collate(std::u16string_view a, std::u16string_view b) {
    // Opened on the first call and kept for the life of the process. A failed open is remembered
    // as null too, so it is not tried again.
    static UCollator* coll = [] {
        UErrorCode err = U_ZERO_ERROR;
        UCollator* c = ucol_open("is", &err);
        return U_SUCCESS(err) ? c : nullptr;
    }();
    // Without a collator the order falls back to plain code unit order, still giving -1, 0 or 1.
    if (!coll) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    UCollationResult r =
        ucol_strcoll(coll, reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                     reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()));
    return r == UCOL_LESS ? -1 : (r == UCOL_EQUAL ? 0 : 1);
}

namespace {

// Built from == and < alone, so a NaN on either side fails every operator except Ne.
template <typename T>
bool compareWith(CompareOp op, const T& a, const T& b) {
    switch (op) {
        case CompareOp::Eq: return a == b;
        case CompareOp::Ne: return !(a == b);
        case CompareOp::Lt: return a < b;
        case CompareOp::Le: return a < b || a == b;
        case CompareOp::Gt: return b < a;
        case CompareOp::Ge: return b < a || a == b;
    }
    return false;
}

bool orderResult(CompareOp op, int c) {
    switch (op) {
        case CompareOp::Eq: return c == 0;
        case CompareOp::Ne: return c != 0;
        case CompareOp::Lt: return c < 0;
        case CompareOp::Le: return c <= 0;
        case CompareOp::Gt: return c > 0;
        case CompareOp::Ge: return c >= 0;
    }
    return false;
}

// Strips only U+0020 at the end; tabs and leading blanks stay.
std::u16string trimRight(std::u16string s) {
    while (!s.empty() && s.back() == u' ') s.pop_back();
    return s;
}

struct AndFilter final : CompiledFilter {
    std::unique_ptr<CompiledFilter> a, b;
    // The right side is not evaluated when the left one fails, which saves reading its field. Both
    // children must be set before the first call.
    bool matches(const uint8_t* r) const override { return a->matches(r) && b->matches(r); }
};
struct OrFilter final : CompiledFilter {
    std::unique_ptr<CompiledFilter> a, b;
    bool matches(const uint8_t* r) const override { return a->matches(r) || b->matches(r); }
};
struct ConstFilter final : CompiledFilter {
    bool result;
    explicit ConstFilter(bool r) : result(r) {}
    bool matches(const uint8_t*) const override { return result; }
};

// = and <> on a text field, case-sensitive: compares the stored bytes with the value
// encoded in the table's code page, so no record is decoded. A prefix that can be compared
// where it stands (`at`) is.
struct TextBytesEq final : CompiledFilter {
    const TableFile& file;
    int field;
    std::string want;
    bool prefix, negate;
    // Set only for a prefix that passed prefixInPlace; empty means the stored text is fetched
    // through rawText.
    std::optional<uint32_t> at;
    TextBytesEq(const TableFile& f, int fi, std::string w, bool p, bool n,
                std::optional<uint32_t> a)
        : file(f), field(fi), want(std::move(w)), prefix(p), negate(n), at(a) {}
    bool matches(const uint8_t* r) const override {
        // Comparing with negate flips the result for <>: a match gives true != true, so the record
        // is dropped, and a mismatch gives false != true, so it stays.
        return bytesMatch(textToMatch(file, r, field, at, want.size()), want, prefix) != negate;
    }
};

// = and <> on a text field ignoring case (single-byte code pages): each stored byte is
// folded through the code page's table and compared with the folded value.
struct TextFoldEq final : CompiledFilter {
    const TableFile& file;
    const CodePage& cp;
    int field;
    // Must already be folded by the caller, since matches folds only the record's side.
    std::u16string want;  // folded
    bool prefix, negate;
    std::optional<uint32_t> at;
    TextFoldEq(const TableFile& f, const CodePage& c, int fi, std::u16string w, bool p, bool n,
               std::optional<uint32_t> a)
        : file(f), cp(c), field(fi), want(std::move(w)), prefix(p), negate(n), at(a) {}
    bool matches(const uint8_t* r) const override {
        return bytesMatchFolded(cp, textToMatch(file, r, field, at, want.size()), want, prefix) !=
               negate;
    }
};

// Any comparison on text taken from the decoded value (memos, ordering, multi-byte code
// pages).
struct TextValueCompare final : CompiledFilter {
    TableFile& file;
    int field;
    bool rawAvailable;
    CompareOp op;
    std::u16string want;
    bool prefix, fold;
    TextValueCompare(TableFile& f, int fi, bool raw, CompareOp o, std::u16string w, bool p, bool fo)
        : file(f), field(fi), rawAvailable(raw), op(o), want(std::move(w)), prefix(p), fold(fo) {}
    bool matches(const uint8_t* r) const override {
        std::u16string got;
        if (rawAvailable) {
            got = file.codePage().decode(file.rawText(r, field));
        } else {
            // A memo whose value is not text, such as a null, leaves got empty and is then
            // compared as empty text.
            Value v = file.value(r, field);
            if (v.kind == ValueKind::Text) got = v.text;
        }
        // The wanted value lost its trailing blanks when compiled, so the record's text must lose
        // them too or equal texts would differ.
        got = trimRight(std::move(got));
        if (fold) got = foldCase(got);
        if (op == CompareOp::Eq || op == CompareOp::Ne) {
            bool eq = prefix ? (got.size() >= want.size() && got.compare(0, want.size(), want) == 0)
                             : got == want;
            return eq == (op == CompareOp::Eq);
        }
        // Ordering uses the unfolded text; fold is set only for = and <>.
        return orderResult(op, collate(got, want));
    }
};

// = '' and <> '' on a field of any type: blank or not.
struct BlankTest final : CompiledFilter {
    const TableFile& file;
    int field;
    bool wantBlank;
    BlankTest(const TableFile& f, int fi, bool b) : file(f), field(fi), wantBlank(b) {}
    // Serves non-text fields only: compileCondition handles text earlier, where an empty value is
    // compared as text.
    bool matches(const uint8_t* r) const override { return file.isBlank(r, field) == wantBlank; }
};

// Numbers: the format's fast path when it has one, else the decoded value.
struct NumberCompare final : CompiledFilter {
    TableFile& file;
    int field;
    CompareOp op;
    double want;
    NumberCompare(TableFile& f, int fi, CompareOp o, double w)
        : file(f), field(fi), op(o), want(w) {}
    bool matches(const uint8_t* r) const override {
        double got;
        bool isNull = false;
        // When the format has no fast answer, the value is decoded, and integers and logicals are
        // taken from v.i, everything else from v.f.
        if (!file.fastNumber(r, field, got, isNull)) {
            Value v = file.value(r, field);
            isNull = v.isNull();
            got = v.kind == ValueKind::Int || v.kind == ValueKind::Bool ? static_cast<double>(v.i)
                                                                        : v.f;
        }
        // A null passes only <>: with no number stored, "<> 5" keeps the record while "= 5" and "<
        // 5" both drop it.
        if (isNull) return op == CompareOp::Ne;
        return compareWith(op, got, want);
    }
};

// Integers, dates, times, timestamps and logicals compare on the value's integer.
struct IntCompare final : CompiledFilter {
    TableFile& file;
    int field;
    CompareOp op;
    int64_t want;
    IntCompare(TableFile& f, int fi, CompareOp o, int64_t w) : file(f), field(fi), op(o), want(w) {}
    bool matches(const uint8_t* r) const override {
        Value v = file.value(r, field);
        // Same rule for nulls as in NumberCompare, tested first so that v.i of a null is not
        // compared.
        if (v.isNull()) return op == CompareOp::Ne;
        return compareWith(op, v.i, want);
    }
};

std::unique_ptr<CompiledFilter> compileCondition(const FilterNode& n, TableFile& file,
                                                 const FilterFlags& flags) {
    const auto& defs = file.fields();
    int index = -1;
    // Names are compared folded on both sides, and the first field that matches wins if two differ
    // only in case.
    std::u16string wantName = foldCase(n.field);
    for (size_t i = 0; i < defs.size(); ++i) {
        if (foldCase(defs[i].name) == wantName) {
            index = static_cast<int>(i);
            break;
        }
    }
    if (index < 0) throw EDatabaseError("Field '" + toUtf8(n.field) + "' not found");
    const FieldDef& def = defs[static_cast<size_t>(index)];
    const bool equality = n.op == CompareOp::Eq || n.op == CompareOp::Ne;
    const bool negate = n.op == CompareOp::Ne;

    const bool isText = def.type == ftString || def.type == ftMemo || def.type == ftFmtMemo;
    if (isText) {
        std::u16string want = trimRight(n.value);
        bool prefix = false;
        // A trailing star asks for a prefix match: 'Re*' becomes the prefix "Re". The size test
        // keeps a lone '*' as a literal star, and only one star is removed, so 'a**' looks for
        // "a*". With < or > the star is an ordinary character.
        if (equality && !flags.noPartialCompare && want.size() >= 2 && want.back() == u'*') {
            prefix = true;
            want.pop_back();
        }
        const bool fold = equality && flags.caseInsensitive;
        const CodePage& cp = file.codePage();
        // Byte comparison needs one byte per character and no ordering; memos, ordering and
        // multi-byte code pages fall through to the decoded comparison below.
        if (def.type == ftString && equality && !cp.isMultiByte()) {
            const std::optional<uint32_t> at =
                prefix ? prefixInPlace(file, index, want) : std::nullopt;
            if (fold)
                return std::make_unique<TextFoldEq>(file, cp, index, foldCase(want), prefix, negate,
                                                    at);
            std::string bytes;
            // A value the code page cannot express makes the condition constant: = is false for
            // every record and <> is true.
            if (!cp.encode(want, bytes))
                return std::make_unique<ConstFilter>(negate);  // no record can hold it
            return std::make_unique<TextBytesEq>(file, index, std::move(bytes), prefix, negate, at);
        }
        return std::make_unique<TextValueCompare>(file, index, def.type == ftString, n.op,
                                                  fold ? foldCase(want) : want, prefix, fold);
    }

    // Unlike text, other types lose leading blanks as well, so ' 12 ' is parsed as "12".
    std::u16string trimmed = trimRight(n.value);
    while (!trimmed.empty() && trimmed.front() == u' ') trimmed.erase(0, 1);
    if (trimmed.empty()) {
        // Blank has no place in an order, so only = and <> accept an empty value.
        if (!equality)
            throw EDatabaseError("'" + toUtf8(n.value) + "' is not a valid value for field '" +
                                 toUtf8(def.name) + "'");
        return std::make_unique<BlankTest>(file, index, !negate);
    }
    auto v = parseValue(def, trimmed);
    if (!v)
        throw EDatabaseError("'" + toUtf8(n.value) + "' is not a valid value for field '" +
                             toUtf8(def.name) + "'");
    // The kind of the parsed value, not the field type alone, picks the predicate.
    switch (v->kind) {
        case ValueKind::Decimal:
        case ValueKind::Float: return std::make_unique<NumberCompare>(file, index, n.op, v->f);
        case ValueKind::Int:
            // Large integers stay in 64 bits because a double is exact only up to 2^53:
            // 9007199254740993 would become 9007199254740992 and match the wrong record.
            if (def.type == ftLargeint)
                return std::make_unique<IntCompare>(file, index, n.op, v->i);
            return std::make_unique<NumberCompare>(file, index, n.op, static_cast<double>(v->i));
        case ValueKind::Date:
        case ValueKind::Time:
        case ValueKind::DateTime:
        case ValueKind::Bool: return std::make_unique<IntCompare>(file, index, n.op, v->i);
        default:
            throw EDatabaseError("Field '" + toUtf8(def.name) + "' cannot be used in a filter");
    }
}

// Recurses to the conditions and builds upwards, left side first, so when both sides are bad the
// left one's error is raised. And and Or nodes must have both children, as they are dereferenced
// unchecked.
std::unique_ptr<CompiledFilter> compileNode(const FilterNode& n, TableFile& file,
                                            const FilterFlags& flags) {
    if (n.kind == FilterNode::Condition) return compileCondition(n, file, flags);
    auto a = compileNode(*n.left, file, flags);
    auto b = compileNode(*n.right, file, flags);
    if (n.kind == FilterNode::And) {
        auto f = std::make_unique<AndFilter>();
        f->a = std::move(a);
        f->b = std::move(b);
        return f;
    }
    auto f = std::make_unique<OrFilter>();
    f->a = std::move(a);
    f->b = std::move(b);
    return f;
}

}  // namespace

// Any error is thrown here, before a record is tested. The result copies what it needs from the
// tree, so root may be freed afterwards, but file must stay alive.
std::unique_ptr<CompiledFilter> CompiledFilter::compile(const FilterNode& root, TableFile& file,
                                                        const FilterFlags& flags) {
    return compileNode(root, file, flags);
}

}  // namespace torvek
