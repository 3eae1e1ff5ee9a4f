/*
 * Settles which code page a table's text is read in and words the reason for it. An override wins
 * outright; otherwise the language driver name is tried, then the driver byte, and the code page
 * file only when the table records neither. The helpers turn each of these into a number, with 0
 * meaning "not recognised", so chooseCodePage can move on to the next source. A number found this
 * way still has to pass the engine's support check, and failing that the caller's default is used
 * with a note saying why.
 */
#include "engine/dbase/DbaseCodePages.h"

#include <cctype>
#include <cstdio>
#include <mutex>
#include <set>

#include "engine/codepage/CodePage.h"

namespace torvek::dbase {

namespace {

struct DriverCodePage {
    uint8_t ldid;
    int codePage;
};

// dBASE and FoxPro language driver IDs. Several IDs share a code page and differ only
// in collation, which matters to indexes, not to how a byte reads.
constexpr DriverCodePage kDrivers[] = {
    {0x01, 437},  {0x02, 850}, {0x03, 1252}, {0x04, 10000}, {0x08, 865},   {0x09, 437},
    {0x0A, 850},  {0x0B, 437}, {0x0C, 850},  {0x0D, 437},   {0x0E, 850},   {0x0F, 437},
    {0x10, 850},  {0x11, 437}, {0x12, 850},  {0x13, 932},   {0x14, 850},   {0x15, 437},
    {0x16, 850},  {0x17, 865}, {0x18, 437},  {0x19, 437},   {0x1A, 850},   {0x1B, 437},
    {0x1C, 863},  {0x1D, 850}, {0x1F, 852},  {0x20, 867},   {0x22, 852},   {0x23, 852},
    {0x24, 860},  {0x25, 850}, {0x26, 866},  {0x37, 850},   {0x40, 852},   {0x4D, 936},
    {0x4E, 949},  {0x4F, 950}, {0x50, 874},  {0x56, 932},   {0x57, 1252},  {0x58, 1252},
    {0x59, 1252}, {0x5E, 437}, {0x5F, 437},  {0x60, 850},   {0x61, 1252},  {0x62, 1252},
    {0x64, 852},  {0x65, 866}, {0x66, 865},  {0x67, 861},   {0x68, 895},   {0x69, 620},
    {0x6A, 737},  {0x6B, 857}, {0x6C, 863},  {0x78, 950},   {0x79, 949},   {0x7A, 936},
    {0x7B, 932},  {0x7C, 874}, {0x7D, 1255}, {0x7E, 1256},  {0x85, 862},   {0x86, 737},
    {0x87, 852},  {0x88, 857}, {0x8E, 868},  {0x96, 10007}, {0x97, 10029}, {0x98, 10006},
    {0x9B, 1250}, {0x9C, 850}, {0xC8, 1250}, {0xC9, 1251},  {0xCA, 1254},  {0xCB, 1253},
    {0xCC, 1257},
};

std::string hexByte(uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}

// Brings a name into the form the comparisons below expect. It ends at the first NUL, so the
// padding of a fixed-width field is dropped, and then loses trailing spaces; leading spaces stay.
std::string upperTrimmed(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\0') break;
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Whether the engine can decode a code page; a failed look-up is remembered, since
// finding out means asking ICU for every spelling of the name.
bool supported(int codePage) {
    // Shared by all callers, hence the mutex. It is not held during the look-up itself, so two
    // threads may both ask about the same code page; the second insert into the set then changes
    // nothing.
    static std::mutex mu;
    static std::set<int> missing;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (missing.count(codePage)) return false;
    }
    if (CodePage::isSupported(codePage)) return true;
    std::lock_guard<std::mutex> lock(mu);
    missing.insert(codePage);
    return false;
}

}  // namespace

// Gives 0 for an ID that is not in the table, which includes ID 0.
int codePageOfLanguageDriver(uint8_t ldid) {
    for (const auto& d : kDrivers)
        if (d.ldid == ldid) return d.codePage;
    return 0;
}

// Takes the three digits after "DB" as they stand, so DB866RU0 gives 866 whether or not the engine
// can decode it; the caller checks that. Windows names have a letter there and are matched whole.
int codePageOfDriverName(const std::string& name) {
    const std::string n = upperTrimmed(name);
    // Driver names carry the DOS code page in their digits: DB437US0, DB850US0, DB866RU0.
    if (n.size() >= 5 && n.compare(0, 2, "DB") == 0 &&
        std::isdigit(static_cast<unsigned char>(n[2])) &&
        std::isdigit(static_cast<unsigned char>(n[3])) &&
        std::isdigit(static_cast<unsigned char>(n[4])))
        return std::stoi(n.substr(2, 3));
    if (n == "DBWINUS0" || n == "DBWINWE0" || n == "DBWINES0") return 1252;
    return 0;
}

namespace {

// Digits only, as a number; 0 for anything else (or nothing).
int digitsValue(const std::string& s) {
    // Six digits at most keep the value within an int, so std::stoi cannot throw.
    if (s.empty() || s.size() > 6) return 0;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    return std::stoi(s);
}

}  // namespace

// Reads only the first line, ignoring case and surrounding blanks.
int codePageOfCpgText(const std::string& text) {
    std::string t;
    for (char c : text) {
        if (c == '\r' || c == '\n') break;
        t.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    size_t start = 0;
    while (start < t.size() && (t[start] == ' ' || t[start] == '\t')) ++start;
    t.erase(0, start);
    if (t == "UTF-8" || t == "UTF8") return 65001;
    // ISO 8859 parts, written "88591", "8859-1" or "ISO-8859-1": Windows numbers them 2859x.
    for (const char* prefix : {"ISO-8859-", "ISO8859-", "ISO_8859-", "8859-", "8859"}) {
        // The first matching prefix decides, so "8859-" has to come before "8859": otherwise
        // "8859-1" would leave "-1", which is not a number. "8859-15" leaves 15 and gives 28605.
        // This loop must also run before the plain digits below, or "88591" would be taken as code
        // page 88591.
        const std::string p = prefix;
        if (t.compare(0, p.size(), p) == 0) {
            const int part = digitsValue(t.substr(p.size()));
            return part >= 1 && part <= 16 ? 28590 + part : 0;
        }
    }
    for (const char* prefix : {"ANSI ", "OEM ", "CP", "WINDOWS-", "IBM"}) {
        const std::string p = prefix;
        if (t.compare(0, p.size(), p) == 0) return digitsValue(t.substr(p.size()));
    }
    return digitsValue(t);
}

CodePageChoice chooseCodePage(int overrideCodePage, int defaultCodePage, uint8_t ldid,
                              const std::string& driverName, const CpgFile* cpg) {
    CodePageChoice c;
    // The override is used as given, without the support check.
    if (overrideCodePage != 0) {
        c.codePage = overrideCodePage;
        c.source = "override: code page " + std::to_string(overrideCodePage);
        return c;
    }

    const std::string name = upperTrimmed(driverName);
    int wanted = 0;
    std::string why;
    if (!name.empty()) {
        wanted = codePageOfDriverName(name);
        why = "language driver " + name;
    }
    // The byte is a second chance when the name is missing or not recognised; `why` is replaced so
    // that it names the source actually used.
    if (wanted == 0 && ldid != 0) {
        wanted = codePageOfLanguageDriver(ldid);
        why = "language driver " + hexByte(ldid);
    }
    // Shapefile tools record the code page of a table without a driver in a file beside it.
    if (name.empty() && ldid == 0 && cpg) {
        wanted = codePageOfCpgText(cpg->text);
        std::string shown = cpg->text.substr(0, cpg->text.find_first_of("\r\n"));
        if (shown.size() > 40) shown.resize(40);
        why = "code page file " + cpg->name + " ('" + shown + "')";
        // Returns here because the last branch below would report that nothing was recorded.
        if (wanted == 0) {
            c.codePage = defaultCodePage;
            c.source = "default: unknown code page in " + why;
            c.note = "The code page file " + cpg->name +
                     " names no code page this program knows ('" + shown +
                     "'); text is shown in code page " + std::to_string(c.codePage);
            return c;
        }
    }

    if (wanted != 0 && supported(wanted)) {
        c.codePage = wanted;
        c.source = why;
        return c;
    }

    c.codePage = defaultCodePage;
    if (wanted != 0) {
        c.source =
            "default: code page " + std::to_string(wanted) + " of " + why + " is not supported";
        c.note = "Text is shown in code page " + std::to_string(c.codePage) +
                 " because code page " + std::to_string(wanted) + " (" + why + ") is not supported";
    } else if (!name.empty() || ldid != 0) {
        // Neither source gave a number. The name is reported first, and a nonzero byte is added to
        // the note.
        const std::string what =
            !name.empty() ? "language driver " + name : "language driver " + hexByte(ldid);
        c.source = "default: unknown " + what;
        c.note = "Unknown " + what + "; text is shown in code page " + std::to_string(c.codePage);
        if (!name.empty() && ldid != 0) c.note += " (language driver byte " + hexByte(ldid) + ")";
    } else {
        // Nothing was recorded, so there is no note.
        c.source = "default: no language driver recorded";
    }
    return c;
}

}  // namespace torvek::dbase
