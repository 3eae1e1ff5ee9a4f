// What keeping a dBASE/FoxPro table's index up to date costs, one posted change at a time.
//
//   bench_dbase_index_bench prepare TEMPLATE.DBF RECORDS INDEXED_DIR PLAIN_DIR [SEED]
//       Makes INDEXED_DIR/BENCH.DBF with RECORDS generated records in the template's exact
//       header and field layout, and beside it the template's production index (.CDX or
//       .MDX) emptied of the template's entries and filled with one entry per record and
//       tag, written through the index's own insert in journalled batches. PLAIN_DIR gets
//       the same table without the index (the production flag of header byte 28 cleared).
//   bench_dbase_index_bench changes TABLE.DBF [RUNS]
//       On a copy of the table and its index (in $TORVEK_BENCH_WORK, else the temporary
//       folder): the time of each kind of posted change (an update of a field no tag reads,
//       an update of an indexed field, an append, a delete), RUNS of each, and the reads
//       and writes each costs per file (table, index, journal); a change's figures include
//       the reading of the record it edits. Then checks the copy's index against its
//       records, and last times the index alone: one change moving a record's entry in every
//       tag through the index's own remove and insert, the least any upkeep must do.
//   bench_dbase_index_bench check TABLE.DBF
//       Checks every tag of the table's production index against its records: one entry
//       per record (the first record per key in a unique tag) under the key computed from
//       the record, none other.
//   bench_dbase_index_bench script TABLE.DBF APPENDS [SEED]
//       Prints a `torvek-cli apply` script that appends APPENDS generated records, one
//       posted change each.
//
// The generated values have spread: text from random syllables in character fields,
// numbers filling the field's width, dates over seven decades, logicals both ways. Memo
// fields are left blank. bench/run-dbase-index-bench runs the lot.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/counting_fs.h"
#include "engine/codepage/CodePage.h"
#include "engine/dbase/CdxIndex.h"
#include "engine/dbase/DbaseCodePages.h"
#include "engine/dbase/DbaseLayout.h"
#include "engine/dbase/IndexExpression.h"
#include "engine/dbase/IndexFile.h"
#include "engine/dbase/ProductionIndex.h"
#include "engine/formats/OpenTable.h"
#include "engine/io/File.h"
#include "engine/io/Journal.h"
#include "engine/table/TableFile.h"
#include "engine/table/Value.h"

using namespace torvek;
using benchio::Counters;
using benchio::PerFileFs;
using benchio::timed;
namespace fs = std::filesystem;
namespace db = torvek::dbase;

namespace {

// --- values with spread ------------------------------------------------------------------

class Random {
  public:
    explicit Random(uint64_t seed) : s_(seed) {}
    uint64_t next() {  // splitmix64
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return n ? next() % n : 0; }

  private:
    uint64_t s_;
};

const char* const kSyllables[] = {
    "ka", "ro",  "mi",  "ten", "sal", "bur", "dor", "el",  "fi",   "gan", "ho",  "ira", "jul",
    "ke", "lan", "mor", "nes", "or",  "pra", "qui", "ren", "sto",  "tu",  "ul",  "ve",  "wil",
    "xa", "yor", "zen", "bel", "cor", "dan", "ash", "vik", "ston", "ber", "lin", "mar"};
constexpr size_t kSyllableCount = sizeof kSyllables / sizeof kSyllables[0];

// Words of one to four syllables, each capitalised, up to a random length between a third
// of the width and the whole of it.
std::string syllableText(Random& r, size_t width) {
    const size_t want = std::max<size_t>(1, width / 3 + r.below(width - width / 3 + 1));
    std::string s;
    while (s.size() < want) {
        if (!s.empty()) s.push_back(' ');
        const size_t syllables = 1 + r.below(4);
        for (size_t i = 0; i < syllables; ++i) {
            std::string syl = kSyllables[r.below(kSyllableCount)];
            if (i == 0)
                syl[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(syl[0])));
            s += syl;
        }
    }
    s.resize(std::min(s.size(), want));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

struct Field {
    std::string name;  // as stored, upper case in the templates
    char type = 'C';
    size_t offset = 0, width = 0;
    int decimals = 0;
};

struct Template {
    std::vector<uint8_t> header;  // every byte up to the first record
    size_t recordLength = 0;
    uint8_t version = 0;
    std::vector<Field> fields;
};

uint32_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }

Template readTemplate(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b(std::istreambuf_iterator<char>(in), {});
    if (b.size() < 33) throw std::runtime_error(path + ": not a dBASE table");
    Template t;
    t.version = b[0];
    const size_t headerLength = le16(&b[8]);
    t.recordLength = le16(&b[10]);
    if ((t.version & 0x07) == 0x04)
        throw std::runtime_error(path + ": level 7 tables are not made by this benchmark");
    if (headerLength > b.size()) throw std::runtime_error(path + ": header past the end");
    t.header.assign(b.begin(), b.begin() + headerLength);
    const bool visualFox = t.version == 0x30 || t.version == 0x31 || t.version == 0x32;
    size_t offset = 1;
    for (size_t at = 32; at + 32 <= headerLength && b[at] != 0x0D; at += 32) {
        Field f;
        f.name.assign(reinterpret_cast<const char*>(&b[at]),
                      strnlen(reinterpret_cast<const char*>(&b[at]), 11));
        f.type = static_cast<char>(b[at + 11]);
        f.width = b[at + 16];
        f.decimals = b[at + 17];
        if (f.type == 'C' && !visualFox) f.width |= size_t{b[at + 17]} << 8, f.decimals = 0;
        f.offset = visualFox ? le16(&b[at + 12]) : offset;
        offset += f.width;
        t.fields.push_back(f);
    }
    return t;
}

std::string digitsOf(uint64_t v) { return std::to_string(v); }

// A number that fits the field: as many integer digits as the width leaves after the
// decimals, a sign now and then where there is room for one.
std::string numberText(Random& r, const Field& f) {
    const int intDigits =
        std::max<int>(1, static_cast<int>(f.width) - f.decimals - (f.decimals ? 1 : 0));
    const int digits = std::min(intDigits, 15);
    uint64_t limit = 1;
    for (int i = 0; i < digits; ++i) limit *= 10;
    // Spread over the orders of magnitude, not only the largest.
    uint64_t scale = 1;
    for (int i = 0, n = static_cast<int>(r.below(digits + 1)); i < n; ++i) scale *= 10;
    // Whole numbers start at 1 (the tables already in the cache were made that way).
    const uint64_t top = std::min(limit, scale);
    std::string s = digitsOf(f.decimals ? r.below(top) : 1 + r.below(top > 1 ? top - 1 : 1));
    if (f.decimals) {
        std::string frac;
        for (int i = 0; i < f.decimals; ++i) frac.push_back(static_cast<char>('0' + r.below(10)));
        s += "." + frac;
    }
    if (intDigits >= 2 && static_cast<int>(s.size()) < static_cast<int>(f.width) &&
        r.below(8) == 0 && s.find_first_not_of("0.") != std::string::npos)
        s = "-" + s;
    return s;
}

struct Date {
    int y, m, d;
};
Date dateOf(Random& r) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    Date x;
    x.y = 1950 + static_cast<int>(r.below(71));
    x.m = 1 + static_cast<int>(r.below(12));
    x.d = 1 + static_cast<int>(r.below(days[x.m - 1]));
    return x;
}

// One generated record, raw, the deletion flag at byte 0.
void makeRecord(Random& r, const Template& t, uint8_t* rec) {
    std::memset(rec, ' ', t.recordLength);
    for (const Field& f : t.fields) {
        uint8_t* p = rec + f.offset;
        switch (f.type) {
            case 'C': {
                const std::string s = syllableText(r, f.width);
                std::memcpy(p, s.data(), s.size());
                break;
            }
            case 'N':
            case 'F': {
                const std::string s = numberText(r, f);
                std::memcpy(p + f.width - s.size(), s.data(), s.size());
                break;
            }
            case 'D': {
                const Date d = dateOf(r);
                char buf[9];
                std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.y, d.m, d.d);
                std::memcpy(p, buf, 8);
                break;
            }
            case 'L': *p = r.below(2) ? 'T' : 'F'; break;
            case 'M':
            case 'G':
            case 'B':
                // A blank memo pointer: spaces in a ten-digit one, zero in a binary one.
                if (f.width != 10) std::memset(p, 0, f.width);
                break;
            default: std::memset(p, 0, f.width); break;  // binary fields: zero
        }
    }
}

// The same record as `set` lines of a torvek-cli script.
std::string scriptRecord(Random& r, const Template& t) {
    std::string out = "append\n";
    for (const Field& f : t.fields) {
        std::string v;
        switch (f.type) {
            case 'C': v = syllableText(r, f.width); break;
            case 'N':
            case 'F': v = numberText(r, f); break;
            case 'D': {
                const Date d = dateOf(r);
                char buf[16];
                std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.y, d.m, d.d);
                v = buf;
                break;
            }
            case 'L': v = r.below(2) ? "T" : "F"; break;
            default: continue;
        }
        if (!v.empty()) out += "set " + f.name + " \"" + v + "\"\n";
    }
    return out + "post\n";
}

// --- files -------------------------------------------------------------------------------

std::string upperAscii(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The production index beside a table: its .CDX or .MDX, in any letter case.
std::string indexBeside(const std::string& table) {
    const fs::path t(table);
    const fs::path dir = t.parent_path().empty() ? fs::path(".") : t.parent_path();
    for (const auto& e : fs::directory_iterator(dir)) {
        if (upperAscii(e.path().stem().string()) != upperAscii(t.stem().string())) continue;
        const std::string ext = upperAscii(e.path().extension().string());
        if (ext == ".CDX" || ext == ".MDX") return e.path().string();
    }
    return {};
}

std::unique_ptr<db::IndexFile> openIndex(const std::string& path, bool writable,
                                         io::FileSystem& fs = io::systemFileSystem()) {
    auto f = fs.Open(path, writable);
    const std::string name = fs::path(path).filename().string();
    if (upperAscii(fs::path(path).extension().string()) == ".MDX")
        return db::openMdx(std::move(f), name);
    return db::openCdx(std::move(f), name);
}

// What computes the keys of a table's tags, as the table's own upkeep does.
struct Keys {
    db::DbaseLayout layout;
    const CodePage* cp = nullptr;
    struct Tag {
        size_t index = 0;  // in the file's tags()
        std::optional<db::IndexExpression> key, filter;
    };
    std::vector<Tag> tags;

    Keys(const std::string& table, db::IndexFile& index) {
        auto f = io::systemFileSystem().Open(table, false);
        layout = db::readLayout(*f, table);
        cp = &CodePage::get(db::chooseCodePage(0, OpenOptions{}.defaultCodePage,
                                               layout.languageDriver, layout.driverName)
                                .codePage);
        for (size_t i = 0; i < index.tags().size(); ++i) {
            const db::TagInfo& info = index.tags()[i];
            const std::string why = index.maintenanceRefusal(i);
            if (!why.empty()) {
                std::printf("tag %s is not kept (%s)\n", info.name.c_str(), why.c_str());
                continue;
            }
            Tag t;
            t.index = i;
            t.key.emplace(info.expression, layout, *cp);
            if (index.format() == db::IndexFormat::Cdx)
                db::setCdxCharacterKeys(index, i, t.key->kind() == db::KeyKind::Character);
            if (!info.filter.empty()) t.filter.emplace(info.filter, layout, *cp);
            tags.push_back(std::move(t));
        }
    }

    std::optional<std::string> key(db::IndexFile& index, const Tag& t, const uint8_t* rec) const {
        if (t.filter && !t.filter->holds(rec)) return std::nullopt;
        return db::encodeKey(index.format(), index.tags()[t.index], *t.key, layout,
                             t.key->evaluate(rec));
    }
};

// Calls fn(record number from 1, raw record) for every record in the file.
void scanTable(const std::string& table, const db::DbaseLayout& layout,
               const std::function<void(uint32_t, const uint8_t*)>& fn) {
    auto f = io::systemFileSystem().Open(table, false);
    constexpr uint32_t kBatch = 4096;
    std::vector<uint8_t> buf(size_t{kBatch} * layout.recordLength);
    for (uint32_t first = 0; first < layout.records; first += kBatch) {
        const uint32_t n = std::min(kBatch, layout.records - first);
        f->ReadExact(layout.headerLength + uint64_t{first} * layout.recordLength,
                     size_t{n} * layout.recordLength, buf.data());
        for (uint32_t i = 0; i < n; ++i)
            fn(first + i + 1, buf.data() + size_t{i} * layout.recordLength);
    }
}

// --- prepare -----------------------------------------------------------------------------

int prepare(const std::string& templatePath, uint32_t records, const fs::path& indexedDir,
            const fs::path& plainDir, uint64_t seed) {
    const Template t = readTemplate(templatePath);
    const std::string templateIndex = indexBeside(templatePath);
    if (templateIndex.empty() || !(t.header[28] & 0x01)) {
        std::fprintf(stderr, "%s has no production index beside it\n", templatePath.c_str());
        return 1;
    }
    fs::create_directories(indexedDir);
    fs::create_directories(plainDir);
    const std::string indexExt = upperAscii(fs::path(templateIndex).extension().string());
    const std::string table = (indexedDir / "BENCH.DBF").string();
    const std::string plain = (plainDir / "BENCH.DBF").string();
    const std::string indexPath = (indexedDir / ("BENCH" + indexExt)).string();

    // The records, the same in both tables.
    double ms = timed([&] {
        std::vector<uint8_t> header = t.header;
        header[4] = static_cast<uint8_t>(records);
        header[5] = static_cast<uint8_t>(records >> 8);
        header[6] = static_cast<uint8_t>(records >> 16);
        header[7] = static_cast<uint8_t>(records >> 24);
        std::vector<uint8_t> plainHeader = header;
        plainHeader[28] &= static_cast<uint8_t>(~0x01);
        std::ofstream a(table, std::ios::binary | std::ios::trunc);
        std::ofstream b(plain, std::ios::binary | std::ios::trunc);
        a.write(reinterpret_cast<const char*>(header.data()), header.size());
        b.write(reinterpret_cast<const char*>(plainHeader.data()), plainHeader.size());
        Random r(seed);
        constexpr uint32_t kChunk = 4096;
        std::vector<uint8_t> buf(size_t{kChunk} * t.recordLength);
        for (uint32_t done = 0; done < records;) {
            const uint32_t n = std::min(kChunk, records - done);
            for (uint32_t i = 0; i < n; ++i)
                makeRecord(r, t, buf.data() + size_t{i} * t.recordLength);
            a.write(reinterpret_cast<const char*>(buf.data()), std::streamsize(n) * t.recordLength);
            b.write(reinterpret_cast<const char*>(buf.data()), std::streamsize(n) * t.recordLength);
            done += n;
        }
        const char eof = 0x1A;
        a.write(&eof, 1);
        b.write(&eof, 1);
        if (!a || !b) throw std::runtime_error("cannot write the tables");
    });
    std::printf("%u records of %zu bytes written twice in %.0f ms\n", records, t.recordLength, ms);

    // The template's index under the new table's name. An .MDX names its table (without
    // the extension) at byte 4.
    fs::copy_file(templateIndex, indexPath, fs::copy_options::overwrite_existing);
    if (indexExt == ".MDX") {
        std::fstream f(indexPath, std::ios::binary | std::ios::in | std::ios::out);
        char name[16] = "BENCH";
        f.seekp(4);
        f.write(name, sizeof name);
    }
    std::unique_ptr<db::IndexFile> index = openIndex(indexPath, true);
    Keys keys(table, *index);
    std::printf("%s: %zu tags\n", fs::path(indexPath).filename().string().c_str(),
                index->tags().size());
    for (const auto& tag : index->tags())
        std::printf("  %-10s key %-24s %3zu bytes%s%s%s\n", tag.name.c_str(),
                    tag.expression.c_str(), tag.keyLength,
                    tag.filter.empty() ? "" : (" FOR " + tag.filter).c_str(),
                    tag.unique ? " unique" : "", tag.candidate ? " candidate" : "");

    io::Journal journal(io::systemFileSystem(), table + "-journal");
    // Out with the template's entries.
    size_t removed = 0;
    ms = timed([&] {
        io::Journal::Change change(journal);
        for (const auto& tag : keys.tags)
            for (const auto& e : index->entries(tag.index, &change)) {
                index->remove(change, tag.index, e.key, e.record);
                ++removed;
            }
        index->finish(change);
        change.Commit();
    });
    std::printf("removed the template's %zu entries in %.0f ms\n", removed, ms);

    // In with one entry per record and tag, about 20,000 insertions a change.
    const size_t perChange = 20000;
    const uint32_t recordsPerChange = static_cast<uint32_t>(
        std::max<size_t>(1, perChange / std::max<size_t>(1, keys.tags.size())));
    std::vector<std::unordered_set<std::string>> seen(keys.tags.size());
    size_t inserted = 0, changes = 0;
    ms = timed([&] {
        auto f = io::systemFileSystem().Open(table, false);
        std::vector<uint8_t> buf;
        const auto& L = keys.layout;
        double lastReport = 0;
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t first = 0; first < L.records; first += recordsPerChange) {
            const uint32_t n = std::min(recordsPerChange, L.records - first);
            buf.resize(size_t{n} * L.recordLength);
            f->ReadExact(L.headerLength + uint64_t{first} * L.recordLength, buf.size(), buf.data());
            io::Journal::Change change(journal);
            for (size_t k = 0; k < keys.tags.size(); ++k) {
                const auto& tag = keys.tags[k];
                const db::TagInfo& info = index->tags()[tag.index];
                for (uint32_t i = 0; i < n; ++i) {
                    const uint8_t* rec = buf.data() + size_t{i} * L.recordLength;
                    const auto key = keys.key(*index, tag, rec);
                    if (!key) continue;
                    if ((info.unique || info.candidate) && !seen[k].insert(*key).second) continue;
                    index->insert(change, tag.index, *key, first + i + 1);
                    ++inserted;
                }
            }
            index->finish(change);
            change.Commit();
            ++changes;
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (s - lastReport > 30) {
                std::fprintf(stderr, "  %u of %u records indexed, %.0f s\n", first + n, L.records,
                             s);
                lastReport = s;
            }
        }
    });
    journal.Discard();
    std::printf("inserted %zu entries in %zu changes in %.0f ms (%.1f us an entry)\n", inserted,
                changes, ms, inserted ? ms * 1000 / inserted : 0.0);
    index.reset();
    std::printf("%s: %llu bytes; %s: %llu bytes\n", indexPath.c_str(),
                (unsigned long long)fs::file_size(indexPath), table.c_str(),
                (unsigned long long)fs::file_size(table));
    return 0;
}

// --- check -------------------------------------------------------------------------------

// Every kept tag against the table's records; returns the problems found.
std::vector<std::string> checkIndex(const std::string& table, size_t& checkedTags) {
    std::vector<std::string> problems;
    const std::string indexPath = indexBeside(table);
    if (indexPath.empty()) return {"no production index beside " + table};
    std::unique_ptr<db::IndexFile> index = openIndex(indexPath, false);
    Keys keys(table, *index);
    for (const auto& tag : keys.tags) {
        const db::TagInfo& info = index->tags()[tag.index];
        std::vector<db::IndexEntry> want;
        std::unordered_set<std::string> seen;
        scanTable(table, keys.layout, [&](uint32_t record, const uint8_t* rec) {
            auto key = keys.key(*index, tag, rec);
            if (!key) return;
            if ((info.unique || info.candidate) && !seen.insert(*key).second) return;
            want.push_back({std::move(*key), record});
        });
        std::vector<db::IndexEntry> got = index->entries(tag.index);
        if (index->format() == db::IndexFormat::Cdx) {
            try {
                db::checkCdxTree(*index, tag.index);
            } catch (const std::exception& e) {
                problems.push_back("tag " + info.name + ": " + e.what());
            }
        }
        auto byKey = [](const db::IndexEntry& a, const db::IndexEntry& b) {
            return a.key != b.key ? a.key < b.key : a.record < b.record;
        };
        std::sort(want.begin(), want.end(), byKey);
        std::sort(got.begin(), got.end(), byKey);
        if (got != want) {
            std::string what = "tag " + info.name + ": " + std::to_string(got.size()) +
                               " entries, the records give " + std::to_string(want.size());
            for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
                if (!(got[i] == want[i])) {
                    what += "; first difference: record " + std::to_string(got[i].record) +
                            " in the index, record " + std::to_string(want[i].record) +
                            " from the table";
                    break;
                }
            problems.push_back(what);
        }
        ++checkedTags;
    }
    return problems;
}

// --- the changes -------------------------------------------------------------------------

// The name a file is counted under: its extension in capitals, "journal" for the journal.
std::string labelOf(const std::string& path) {
    const fs::path p(path);
    const std::string name = p.filename().string();
    if (name.size() > 8 && name.compare(name.size() - 8, 8, "-journal") == 0) return "journal";
    const std::string ext = upperAscii(p.extension().string());
    return ext.empty() ? name : ext;
}

void add(Counters& sum, const Counters& c) {
    sum.reads += c.reads;
    sum.readBytes += c.readBytes;
    sum.writes += c.writes;
    sum.writeBytes += c.writeBytes;
    sum.syncs += c.syncs;
}

void printFiles(const std::map<std::string, Counters>& files, uint64_t dirSyncs, double per) {
    for (const auto& [name, c] : files) {
        if (c.reads == 0 && c.writes == 0 && c.syncs == 0) continue;
        std::printf("    %-8s reads %8.1f (%10.0f bytes)  writes %6.1f (%8.0f bytes)  syncs %.1f\n",
                    name.c_str(), c.reads / per, c.readBytes / per, c.writes / per,
                    c.writeBytes / per, c.syncs / per);
    }
    if (dirSyncs) std::printf("    (folder) syncs %.1f\n", dirSyncs / per);
}

int fieldNamed(TableFile& t, const std::string& name) {
    const auto& f = t.fields();
    for (size_t i = 0; i < f.size(); ++i) {
        std::string n;
        for (char16_t c : f[i].name) n.push_back(static_cast<char>(c));
        if (upperAscii(n) == upperAscii(name)) return static_cast<int>(i);
    }
    return -1;
}

std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

int changes(const std::string& source, int runs) {
    const fs::path src(source);
    const char* workEnv = std::getenv("TORVEK_BENCH_WORK");
    const fs::path dir = (workEnv && *workEnv ? fs::path(workEnv) : fs::temp_directory_path()) /
                         ("torvek-dbfi-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    double ms = timed([&] {
        for (const auto& e :
             fs::directory_iterator(src.parent_path().empty() ? "." : src.parent_path()))
            if (upperAscii(e.path().stem().string()) == upperAscii(src.stem().string()))
                fs::copy_file(e.path(), dir / e.path().filename());
    });
    const std::string table = (dir / src.filename()).string();
    std::printf("copied to %s in %.0f ms\n", dir.c_str(), ms);

    // Which fields the tags read, and the template of the generated records.
    const Template tpl = readTemplate(table);
    std::set<std::string> used;
    const std::string indexPath = indexBeside(table);
    if (!indexPath.empty() && (tpl.header[28] & 0x01)) {
        auto index = openIndex(indexPath, false);
        for (const auto& tag : index->tags())
            for (const std::string* e : {&tag.expression, &tag.filter})
                for (const auto& w : db::expressionWords(*e)) used.insert(upperAscii(w));
    }
    std::string freeField, indexedField;
    for (const auto& f : tpl.fields) {
        if (f.type != 'C') continue;
        if (used.count(upperAscii(f.name))) {
            if (indexedField.empty()) indexedField = f.name;
        } else if (freeField.empty()) {
            freeField = f.name;
        }
    }

    PerFileFs pfs(io::systemFileSystem(), labelOf);
    OpenOptions o;
    o.fs = &pfs;
    std::unique_ptr<TableFile> t;
    ms = timed([&] {
        t = openDbaseTable(table, o);
        t->settleRecordCount();
    });
    std::printf("open (and count the records): %.1f ms\n", ms);
    printFiles(pfs.files, pfs.dirSyncs, 1);
    pfs.reset();
    if (!t->writeRefusal().empty()) {
        std::fprintf(stderr, "cannot change the table: %s\n", t->writeRefusal().c_str());
        return 1;
    }
    for (const auto& n : t->info().notes) std::printf("note: %s\n", n.c_str());
    const uint32_t n = t->recordCount();
    std::printf(
        "%u records of %zu bytes; index %s; fields read by tags:", n, t->recordSize(),
        indexPath.empty() || used.empty() ? "(none)" : fs::path(indexPath).filename().c_str());
    for (const auto& u : used) std::printf(" %s", u.c_str());
    std::printf("\n\n");
    if (n < 3000u * static_cast<uint32_t>(runs)) {
        std::fprintf(stderr, "the table is too small for %d runs\n", runs);
        return 1;
    }

    Random r(0xBE4C4);
    RecordEdit e;
    e.rec.resize(t->recordSize());
    struct Kind {
        std::string what;
        std::function<void(int)> change;
    };
    std::vector<Kind> kinds;
    auto widthOf = [&](const std::string& name) {
        for (const Field& f : tpl.fields)
            if (f.name == name) return f.width;
        return size_t{0};
    };
    auto update = [&](const std::string& field, uint32_t pos) {
        const int fi = fieldNamed(*t, field);
        const size_t width = widthOf(field);
        t->readRecord(pos, e.rec.data());
        e.blobs.clear();
        t->setValue(e, fi, Value::ofText(widen(syllableText(r, width))));
        t->update(pos, e);
    };
    if (!freeField.empty())
        kinds.push_back({"update " + freeField + (used.empty() ? " (no index)" : " (in no tag)"),
                         [&](int i) { update(freeField, n / 3 + 1000u * i); }});
    else
        std::printf(
            "(every character field is read by a tag: no update of a field outside them)\n");
    if (!indexedField.empty())
        kinds.push_back({"update " + indexedField + " (in a tag)",
                         [&](int i) { update(indexedField, n / 3 + 1000u * i + 7); }});
    kinds.push_back({"append", [&](int) {
                         t->blankRecord(e);
                         makeRecord(r, tpl, e.rec.data());
                         t->append(e);
                     }});
    kinds.push_back({"delete", [&](int i) { t->remove(n / 2 + 1000u * i + 500); }});

    bool first = true;
    for (const auto& k : kinds) {
        std::vector<double> times;
        std::map<std::string, Counters> sum;
        uint64_t dirSyncs = 0;
        for (int i = 0; i < runs; ++i) {
            pfs.reset();
            times.push_back(timed([&] { k.change(i); }));
            if (first) {
                // The first change of all also makes the journal and learns every
                // deletion flag where an append needs the live count: shown on its own.
                std::printf("%s, the first change: %.3f ms\n", k.what.c_str(), times.back());
                printFiles(pfs.files, pfs.dirSyncs, 1);
                times.pop_back();
                first = false;
                --i;
                continue;
            }
            for (const auto& [name, c] : pfs.files) add(sum[name], c);
            dirSyncs += pfs.dirSyncs;
        }
        std::sort(times.begin(), times.end());
        std::printf("%s: %d changes, min %.3f ms, median %.3f ms, max %.3f ms; per change:\n",
                    k.what.c_str(), runs, times.front(), times[times.size() / 2], times.back());
        printFiles(sum, dirSyncs, runs);
    }
    const uint32_t after = t->recordCount();
    pfs.reset();
    ms = timed([&] { t.reset(); });
    std::printf("close: %.1f ms; the table shows %u records, %u before\n", ms, after, n);

    std::vector<std::string> problems;
    size_t checked = 0;
    if (!indexPath.empty() && !used.empty()) {
        std::vector<std::string> more;
        ms = timed([&] { more = checkIndex(table, checked); });
        problems.insert(problems.end(), more.begin(), more.end());
        std::printf("\ncheck of the copy's %zu tags against its records (%.0f ms): %s\n", checked,
                    ms, problems.empty() ? "all right" : "PROBLEMS");
    } else if (!problems.empty()) {
        std::printf("\nPROBLEMS\n");
    }
    for (const auto& p : problems) std::printf("  %s\n", p.c_str());

    // The entry writes alone, through the index's own remove and insert: per run, one
    // change that moves one record's entry in every tag to the key of other values, as an
    // update of every indexed field would. (This leaves the copy's index out of step with
    // its table, so it comes after the check.)
    if (!indexPath.empty() && !used.empty() && problems.empty()) {
        auto index = openIndex(indexPath, true, pfs);
        Keys keys(table, *index);
        auto f = io::systemFileSystem().Open(table, false);
        io::Journal journal(pfs, table + "-journal");
        std::vector<uint8_t> rec(tpl.recordLength), other(tpl.recordLength);
        std::vector<double> times;
        std::map<std::string, Counters> sum;
        for (int i = 0; i < runs + 1; ++i) {
            const uint32_t record = n / 4 + 1000u * static_cast<uint32_t>(i);
            f->ReadExact(keys.layout.headerLength + uint64_t{record - 1} * keys.layout.recordLength,
                         rec.size(), rec.data());
            makeRecord(r, tpl, other.data());
            pfs.reset();
            const double t0 = timed([&] {
                io::Journal::Change change(journal);
                for (const auto& tag : keys.tags) {
                    const auto was = keys.key(*index, tag, rec.data());
                    const auto now = keys.key(*index, tag, other.data());
                    if (was == now) continue;
                    if (was) index->remove(change, tag.index, *was, record);
                    if (now) index->insert(change, tag.index, *now, record);
                }
                index->finish(change);
                change.Commit();
            });
            if (i == 0) continue;  // the first makes the journal file
            times.push_back(t0);
            for (const auto& [name, c] : pfs.files) add(sum[name], c);
        }
        journal.Discard();
        std::sort(times.begin(), times.end());
        std::printf(
            "\nthe index alone: one record's entry moved in each of the %zu tags (remove and "
            "insert), one change: %d changes, min %.3f ms, median %.3f ms, max %.3f ms; per "
            "change:\n",
            keys.tags.size(), runs, times.front(), times[times.size() / 2], times.back());
        sum.erase(".DBF");
        printFiles(sum, 0, runs);
    }
    fs::remove_all(dir);
    return problems.empty() ? 0 : 1;
}

int script(const std::string& table, uint32_t appends, uint64_t seed) {
    const Template t = readTemplate(table);
    Random r(seed);
    std::string out;
    for (uint32_t i = 0; i < appends; ++i) {
        out = scriptRecord(r, t);
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    return 0;
}

int usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s prepare TEMPLATE.DBF RECORDS INDEXED_DIR PLAIN_DIR [SEED]\n"
                 "       %s changes TABLE.DBF [RUNS]\n"
                 "       %s check TABLE.DBF\n"
                 "       %s script TABLE.DBF APPENDS [SEED]\n",
                 self, self, self, self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage(argv[0]);
    const std::string mode = argv[1];
    try {
        if (mode == "prepare" && argc >= 6)
            return prepare(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                           argv[4], argv[5], argc > 6 ? std::strtoull(argv[6], nullptr, 10) : 1);
        if (mode == "changes")
            return changes(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 5);
        if (mode == "check") {
            size_t checked = 0;
            const auto problems = checkIndex(argv[2], checked);
            std::printf("check of %s and the %zu tags of its index: %s\n", argv[2], checked,
                        problems.empty() ? "all right" : "PROBLEMS");
            for (const auto& p : problems) std::printf("  %s\n", p.c_str());
            return problems.empty() && checked > 0 ? 0 : 1;
        }
        if (mode == "script" && argc >= 4)
            return script(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                          argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 2);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return usage(argv[0]);
}
