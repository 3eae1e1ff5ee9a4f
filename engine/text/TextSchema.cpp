/*
 * Turns the bytes of a schema into a TextSchema and maps character-set names to code pages. The
 * parser walks the lines once, storing layout settings directly and collecting the fields in a map
 * keyed by their number. After the last line it checks that a file type was given and that the
 * numbers run from 1 without a gap, then moves the fields into the list in that order. What it
 * cannot use ends in CorruptTable. The character set is kept as written and interpreted in a
 * separate step, so an unknown name does not fail the parse.
 */
#include "engine/text/TextSchema.h"
#include "engine/codepage/LanguageDrivers.h"
#include "engine/io/Path.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "engine/table/Errors.h"

namespace torvek::text {

namespace {

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// The whole trimmed text must be one number: " 04" gives 4, while "" and "12x" are refused. `out`
// may already hold 12 after "12x", so it counts only when the result is true.
bool toInt(const std::string& s, int& out) {
    const std::string t = trim(s);
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && p == t.data() + t.size() && !t.empty();
}

// The lookup ignores ASCII case because the name is upper-cased first. An unlisted name gives
// ftUnknown, which the parser turns into an error.
TFieldType typeOf(const std::string& name) {
    static const std::map<std::string, TFieldType> types = {
        {"CHAR", ftString},
        {"ALPHA", ftString},
        {"SHORT", ftSmallint},
        {"SMALLINT", ftSmallint},
        {"LONGINT", ftInteger},
        {"INTEGER", ftInteger},
        {"LONG", ftInteger},
        {"FLOAT", ftFloat},
        {"NUMBER", ftFloat},
        {"NUMERIC", ftFloat},
        {"CURRENCY", ftCurrency},
        {"MONEY", ftCurrency},
        {"BCD", ftBCD},
        {"BOOL", ftBoolean},
        {"BOOLEAN", ftBoolean},
        {"LOGICAL", ftBoolean},
        {"DATE", ftDate},
        {"TIME", ftTime},
        {"TIMESTAMP", ftDateTime},
        {"DATETIME", ftDateTime},
        {"AUTOINC", ftAutoInc},
    };
    auto it = types.find(io::upperAscii(name));
    return it == types.end() ? ftUnknown : it->second;
}

// One character of DELIMITER or SEPARATOR: written as itself, or as TAB, SPACE or \t.
bool oneChar(const std::string& raw, char& out) {
    const std::string t = trim(raw);
    const std::string u = io::upperAscii(t);
    // The escape is compared with `t`, as upper-casing has turned it into "\T" in `u`. A value of
    // spaces alone trims to nothing but still means a space, whereas nothing at all after the '='
    // is refused.
    if (u == "TAB" || t == "\\t")
        out = '\t';
    else if (u == "SPACE" || (t.empty() && !raw.empty()))
        out = ' ';
    else if (t.size() == 1)
        out = t[0];
    else
        return false;
    return true;
}

}  // namespace

// Returns 0 both for an empty name and for one it cannot resolve; a caller that must tell them
// apart has to look at the name itself.
int textCharsetCodePage(const std::string& charset) {
    const std::string u = io::upperAscii(trim(charset));
    if (u.empty()) return 0;
    if (u == "ANSI" || u == "WINDOWS") return 1252;
    if (u == "OEM" || u == "DOS") return 437;
    int n = 0;
    // A bare number and one after CP are equal: "cp850" and "850" both give 850. The number is
    // returned without asking whether such a code page is supported.
    if (toInt(u.rfind("CP", 0) == 0 ? u.substr(2) : u, n)) return n;
    // The language drivers tables name (ascii, intl850, iceland, ANSIINTL ...).
    static const char* drivers[] = {"ascii",    "intl",     "intl850",  "nordan",   "nordan40",
                                    "swedfin",  "iceland",  "ANSIINTL", "ANSII850", "DBWINUS0",
                                    "DBWINWE0", "BLLT1IS0", "cyrr",     "china"};
    for (const char* d : drivers)
        if (io::upperAscii(d) == u) return languageDriverCodePage(d);
    return 0;
}

TextSchema parseTextSchema(const std::string& path, const std::string& bytes) {
    // Throws on every call, and the code after each check relies on that: it goes on as if the
    // check had passed.
    auto fail = [&](const std::string& what) -> void { throw CorruptTable(path + ": " + what); };
    TextSchema s;
    std::map<int, TextField> numbered;
    bool inFirstSection = true, seenSection = false, seenType = false;
    size_t lineNo = 0, start = 0;
    // With no '\n' left, `end` is the size and `start` becomes size + 1, which ends the loop. A
    // file that ends in '\n' yields one more empty line, which is skipped.
    while (start <= bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        start = end + 1;
        // Counted before blank lines and comments are skipped, so the number in a message is the
        // line's real place in the file.
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string t = trim(line);
        if (t.empty() || t[0] == ';') continue;
        if (t[0] == '[') {
            // One schema per file: a later section describes nothing of this table.
            if (seenSection) inFirstSection = false;
            seenSection = true;
            continue;
        }
        // Settings above the first header are read too, since the flag starts true and only a
        // second header clears it.
        if (!inFirstSection) continue;
        // The split uses `line`, not the trimmed `t`: a separator given as a space at the end of
        // the line would otherwise be lost before oneChar sees it.
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            fail("line " + std::to_string(lineNo) + " of the schema is not 'name = value'");
        const std::string key = io::upperAscii(trim(line.substr(0, eq)));
        const std::string rawValue = line.substr(eq + 1);
        const std::string value = trim(rawValue);
        if (key == "FILETYPE") {
            const std::string v = io::upperAscii(value);
            if (v == "FIXED")
                s.fixed = true;
            else if (v == "VARYING" || v == "DELIMITED")
                s.fixed = false;
            else
                fail("the schema's file type '" + value + "' is neither FIXED nor VARYING");
            seenType = true;
        } else if (key == "CHARSET") {
            s.charset = value;
        } else if (key == "DELIMITER") {
            if (!oneChar(rawValue, s.delimiter))
                fail("the schema's delimiter '" + value + "' is not one character");
        } else if (key == "SEPARATOR") {
            if (!oneChar(rawValue, s.separator))
                fail("the schema's separator '" + value + "' is not one character");
        } else if (key.rfind("FIELD", 0) == 0) {
            // The rest of the key must be a number, so a key such as FIELDS is an error and not an
            // ignored setting.
            int n = 0;
            if (!toInt(key.substr(5), n) || n < 1 || n > 1024)
                fail("line " + std::to_string(lineNo) + " of the schema names field '" +
                     trim(line.substr(0, eq)) + "'");
            if (numbered.count(n))
                fail("the schema describes field " + std::to_string(n) + " twice");
            // "Customer No,Float,20,04,00" gives five parts: width 20, decimals 4, offset 0. A
            // field name therefore cannot contain a comma, and parts after the fifth are ignored.
            std::vector<std::string> parts;
            size_t p = 0;
            for (;;) {
                const size_t comma = value.find(',', p);
                parts.push_back(
                    value.substr(p, comma == std::string::npos ? std::string::npos : comma - p));
                if (comma == std::string::npos) break;
                p = comma + 1;
            }
            if (parts.size() < 3)
                fail("field " + std::to_string(n) +
                     " of the schema needs a name, a type and a width");
            TextField f;
            f.name = trim(parts[0]);
            f.typeName = trim(parts[1]);
            f.type = typeOf(f.typeName);
            if (f.name.empty()) fail("field " + std::to_string(n) + " of the schema has no name");
            if (f.type == ftUnknown)
                fail("field " + std::to_string(n) + " of the schema has the unknown type '" +
                     f.typeName + "'");
            if (!toInt(parts[2], f.width) || f.width < 1 || f.width > 32767)
                fail("field " + std::to_string(n) + " of the schema has the width '" +
                     trim(parts[2]) + "'");
            // Decimals and offset may be left out and then stay 0, but a part that is present must
            // be valid: a trailing comma after the width makes an empty part and fails.
            if (parts.size() > 3 &&
                !(toInt(parts[3], f.decimals) && f.decimals >= 0 && f.decimals <= 32))
                fail("field " + std::to_string(n) + " of the schema has the decimals '" +
                     trim(parts[3]) + "'");
            if (parts.size() > 4 &&
                !(toInt(parts[4], f.offset) && f.offset >= 0 && f.offset <= 1 << 20))
                fail("field " + std::to_string(n) + " of the schema has the offset '" +
                     trim(parts[4]) + "'");
            numbered.emplace(n, std::move(f));
        }
        // Other keys are settings of other programs; they do not change how we read.
    }
    if (!seenType) fail("the schema gives no FILETYPE (FIXED or VARYING)");
    if (numbered.empty()) fail("the schema describes no fields");
    int expect = 1;
    // The map iterates in ascending order, so the schema may list its fields in any order. With
    // fields 1 and 3 only, the second step meets 3 while expecting 2 and reports field 2 as
    // absent.
    for (auto& [n, f] : numbered) {
        if (n != expect) fail("the schema has no field " + std::to_string(expect));
        ++expect;
        s.fields.push_back(std::move(f));
    }
    return s;
}

}  // namespace torvek::text
