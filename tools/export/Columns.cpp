/*
 * Turns the fields of an open table into a column plan and single values into cells that a target
 * can write. Planning picks each column's type from the field definition, then settles its name
 * against those already given out, and appends to the caller's notes whatever it had to rename.
 * Columns stay in field order, so a column index is also the field index. Values are converted one
 * at a time into a cell the caller owns. The remaining helpers work on text alone: plain decimals,
 * the NUMERIC fit check, type names and SQL quoting. Nothing is kept between calls.
 */
#include "tools/export/Columns.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "engine/codepage/CodePage.h"
#include "tools/export/RecordText.h"

namespace torvek::exporter {

namespace {

// Folds ASCII letters only. The bytes of accented UTF-8 letters stay as they are, so names that
// differ only in the case of such a letter do not clash.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Leaves the name empty; planTable fills it in, because a name depends on the columns before it.
Column columnOf(const FieldDef& d, bool dbase) {
    Column c;
    // dBASE N and F hold decimal text, whatever size the engine reads them as.
    const bool decimalText = dbase && (d.nativeType == "N" || d.nativeType == "F");
    switch (d.type) {
        case ftString: c.type = ColumnType::Text; break;
        case ftSmallint: c.type = ColumnType::SmallInt; break;
        case ftWord: c.type = ColumnType::Integer; break;
        case ftInteger:
        case ftLargeint:
        case ftFloat:
            if (decimalText) {
                c.type = ColumnType::Decimal;
                // Precision 0 would mean any size, so a size of 0 becomes 1. The scale may not
                // exceed the precision: size 8 with 2 decimals gives NUMERIC(8,2), size 3 with 5
                // gives NUMERIC(3,3).
                c.precision = std::max(d.size, 1);
                c.scale = std::min(d.decimals, c.precision);
            } else {
                c.type = d.type == ftInteger ? ColumnType::Integer
                         : d.type == ftFloat ? ColumnType::Double
                                             : ColumnType::BigInt;
            }
            break;
        case ftAutoInc:
            c.type = ColumnType::Integer;
            c.autoIncrement = true;
            break;
        case ftBoolean: c.type = ColumnType::Boolean; break;
        case ftCurrency:
            if (d.nativeType == "$") {
                c.type = ColumnType::Money;
            } else {
                // FoxPro currency: 64-bit ten-thousandths.
                c.type = ColumnType::Decimal;
                // The largest 64-bit value has 19 digits; with four after the point it is
                // 922337203685477.5807.
                c.precision = 19;
                c.scale = 4;
            }
            break;
        case ftBCD:
            // Paradox BCD: 32 digits, `decimals` of them after the point.
            c.type = ColumnType::Decimal;
            c.precision = 32;
            c.scale = std::clamp(d.decimals, 0, 32);
            break;
        case ftDate: c.type = ColumnType::Date; break;
        case ftTime: c.type = ColumnType::Time; break;
        case ftDateTime: c.type = ColumnType::Timestamp; break;
        case ftMemo: c.type = ColumnType::Text; break;
        default: c.type = ColumnType::Blob; break;  // bytes, blobs, pictures, OLE, formatted memos
    }
    return c;
}

}  // namespace

TablePlan planTable(TTable& t, const std::string& name, const Char_Xlat* letters,
                    std::vector<std::string>& notes) {
    TablePlan plan;
    plan.name = name;
    // Holds names in lower case, so each lookup has to lower its candidate too.
    std::set<std::string> taken;
    const bool dbase = t.Info().format == "dBASE";
    for (int i = 0; i < t.FieldCount(); ++i) {
        const FieldDef& d = t.Fields(i)->Def();
        Column c = columnOf(d, dbase);
        const std::string original = textOf(d.name, letters);
        // A made-up name such as field3 goes through the same clash check, since a real field may
        // already have it.
        c.name = original.empty() ? "field" + std::to_string(i + 1) : original;
        if (taken.count(lower(c.name))) {
            std::string candidate;
            // The suffixed name can be taken as well, so the search goes on until one is free.
            // Fields Name, NAME and name_2 become Name, NAME_2 and name_2_2.
            for (int n = 2;; ++n) {
                candidate = c.name + "_" + std::to_string(n);
                if (!taken.count(lower(candidate))) break;
            }
            notes.push_back("field " + std::to_string(i + 1) + " (" + original +
                            ") has the name of another field: written as " + candidate);
            c.name = candidate;
        } else if (original.empty()) {
            notes.push_back("field " + std::to_string(i + 1) + " has no name: written as " +
                            c.name);
        }
        taken.insert(lower(c.name));
        // Only the first autoincrement field becomes the identity; later ones keep their flag but
        // do not replace it.
        if (c.autoIncrement && plan.identity < 0) plan.identity = i;
        plan.columns.push_back(std::move(c));
    }
    // Keeps the key within the columns that exist, since keyFields counts from the first column.
    plan.keyFields = std::min(t.Info().keyFields, static_cast<int>(plan.columns.size()));
    return plan;
}

// Sets the kind and the one member that goes with it. A reused cell keeps old data in its other
// members, so readers must go by kind.
void cellOf(const Value& v, const Char_Xlat* letters, Cell& out) {
    switch (v.kind) {
        case ValueKind::Null: out.kind = Cell::Kind::Null; return;
        case ValueKind::Text:
            out.kind = Cell::Kind::Text;
            out.s = textOf(v.text, letters);
            return;
        case ValueKind::Int:
            out.kind = Cell::Kind::Int;
            out.i = v.i;
            return;
        case ValueKind::Float:
            out.kind = Cell::Kind::Double;
            out.f = v.f;
            return;
        case ValueKind::Decimal:
            out.kind = Cell::Kind::Decimal;
            out.s = decimalText(v);
            return;
        case ValueKind::Bool:
            out.kind = Cell::Kind::Bool;
            out.i = v.i;
            return;
        case ValueKind::Date:
            out.kind = Cell::Kind::Date;
            out.i = v.i;
            return;
        case ValueKind::Time:
            out.kind = Cell::Kind::Time;
            out.i = v.i;
            return;
        case ValueKind::DateTime:
            out.kind = Cell::Kind::Timestamp;
            out.i = v.i;
            return;
        case ValueKind::Bytes:
            out.kind = Cell::Kind::Bytes;
            out.s = v.bytes;
            return;
    }
    // Reached only by a kind outside the cases above, which is written as null.
    out.kind = Cell::Kind::Null;
}

std::string plainDecimal(double d) {
    char buf[400];
    // With no precision given, to_chars writes the shortest digits that read back as the same
    // double; fixed keeps out the exponent, so 1e21 becomes a 1 and 21 zeros.
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    if (ec != std::errc()) return number(d);
    return std::string(buf, p);
}

// Counts the digits that matter on each side of the point, leaving out the sign, leading zeros and
// trailing fraction zeros. For NUMERIC(5,2), "-0123.40" counts 3 and 1 and fits.
bool decimalFits(const std::string& text, int precision, int scale) {
    if (precision <= 0) return true;
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    int intDigits = 0, fracDigits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++intDigits, ++i;
    if (i < text.size() && text[i] == '.') {
        ++i;
        size_t end = text.size();
        while (end > i && text[end - 1] == '0') --end;
        for (; i < end; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            ++fracDigits;
        }
    }
    // After a fraction, i can only stand at the zeros cut off above or at the end. Without one,
    // any leftover such as the e of "1e5" is refused.
    if (i < text.size() && text[i] != '0') return false;  // anything else: not plain
    // The whole part has only precision - scale places: "1234.5" has five digits but does not fit
    // NUMERIC(5,2), which leaves three before the point.
    return fracDigits <= scale && intDigits <= precision - scale;
}

const char* columnTypeName(ColumnType t) {
    switch (t) {
        case ColumnType::SmallInt: return "small integer";
        case ColumnType::Integer: return "integer";
        case ColumnType::BigInt: return "big integer";
        case ColumnType::Decimal: return "decimal";
        case ColumnType::Double: return "double";
        case ColumnType::Money: return "money";
        case ColumnType::Boolean: return "logical";
        case ColumnType::Date: return "date";
        case ColumnType::Time: return "time";
        case ColumnType::Timestamp: return "timestamp";
        case ColumnType::Text: return "text";
        case ColumnType::Blob: return "blob";
    }
    // For a value outside the enumerators; each listed type has returned by now.
    return "?";
}

std::string quoteIdentifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        // Doubling keeps an inner quote from ending the identifier: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace torvek::exporter
