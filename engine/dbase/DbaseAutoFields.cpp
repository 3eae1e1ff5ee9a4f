#include "engine/dbase/DbaseAutoFields.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>

#include "engine/dbase/DbaseBytes.h"
#include "engine/dbase/DbaseEncode.h"
#include "engine/io/File.h"
#include "engine/table/Errors.h"
#include "engine/table/Value.h"

namespace torvek::dbase {

namespace {

// Visual FoxPro's descriptor flag of an autoincrement field (set with the binary flag: 0x0C).
constexpr uint8_t kFlagAutoIncrement = 0x08;
// Visual FoxPro and Harbour keep the next autoincrement value (u32) and the step (u8) at 19
// and 23 of the field's descriptor, and Harbour the row version counter (u64) at 24.
constexpr uint64_t kCounterAt = 19;
constexpr uint64_t kStepAt = 23;
constexpr uint64_t kRowVersionAt = 24;
// Level 7 keeps the next autoincrement value (u32, little-endian) at 42 of its 48-byte
// descriptor, the step being always 1. Published descriptions of the format say 40; every
// level-7 table seen has it at 42 (with 40 and 41 zero), and so do the open libraries that
// write level-7 tables.
constexpr uint64_t kLevel7CounterAt = 42;
constexpr int64_t kJulianDayOf1970 = 2'440'588;

std::string nameOf(const DbaseField& f) { return printable(f.rawName); }

[[noreturn]] void counterRunOut(const DbaseField& f) {
    throw EDatabaseError("The autoincrement counter of field " + nameOf(f) +
                         " has reached the largest number the field can hold; no record can "
                         "be added");
}

// Numbers a new record's autoincrement field and moves the counter on.
void number(const DbaseLayout& layout, size_t index, io::RandomRWFile& file,
            io::Journal::Change& change, uint8_t* rec) {
    const DbaseField& f = layout.fields[index];
    const uint64_t desc = descriptorOffset(layout, index);
    uint8_t* dst = rec + f.offset;
    uint8_t next[4];
    if (layout.family == Family::Level7) {
        uint8_t b[4];
        if (change.Read(file, desc + kLevel7CounterAt, 4, b) != 4) counterRunOut(f);
        const uint32_t value = le32(b);
        if (value > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) counterRunOut(f);
        const uint32_t raw = value ^ 0x80000000u;  // big-endian, sign bit inverted
        for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(raw >> (8 * (3 - i)));
        putLe32(next, value + 1);
        change.Write(file, desc + kLevel7CounterAt, next, 4);
        return;
    }
    uint8_t b[5];
    if (change.Read(file, desc + kCounterAt, 5, b) != 5) counterRunOut(f);
    const auto value = static_cast<int32_t>(le32(b));
    const int64_t following = int64_t(value) + b[kStepAt - kCounterAt];
    if (following > std::numeric_limits<int32_t>::max()) counterRunOut(f);
    putLe32(dst, static_cast<uint32_t>(value));
    putLe32(next, static_cast<uint32_t>(following));
    change.Write(file, desc + kCounterAt, next, 4);
    setNullFlag(layout, f, false, rec);
}

bool stamps(const DbaseLayout& layout) {
    for (const DbaseField& f : layout.fields) {
        const KeptBy k = keptBy(layout, f);
        if (k == KeptBy::ModTime || k == KeptBy::RowVersion) return true;
    }
    return false;
}

// Stamps the modification times and row versions as Harbour does: one time for the whole
// record; one new version from the counter of the first row version field, which every row
// version field of the record takes (the counter holds the last version given).
void stamp(const DbaseLayout& layout, io::RandomRWFile& file, io::Journal::Change& change,
           uint8_t* rec, bool appending) {
    bool timed = false, versioned = false;
    uint32_t day = 0, ms = 0;
    uint64_t version = 0;
    for (size_t i = 0; i < layout.fields.size(); ++i) {
        const DbaseField& f = layout.fields[i];
        uint8_t* dst = rec + f.offset;
        switch (keptBy(layout, f)) {
            case KeptBy::User: break;
            case KeptBy::Counter:
                if (appending) number(layout, i, file, change, rec);
                break;
            case KeptBy::ModTime:
                if (!timed) localStamp(day, ms);
                timed = true;
                putLe32(dst, day);
                putLe32(dst + 4, ms);
                setNullFlag(layout, f, false, rec);
                break;
            case KeptBy::RowVersion: {
                if (!versioned) {
                    const uint64_t at = descriptorOffset(layout, i) + kRowVersionAt;
                    uint8_t b[8] = {};
                    change.Read(file, at, 8, b);
                    version = le64(b) + 1;
                    io::putLe64(b, version);
                    change.Write(file, at, b, 8);
                }
                versioned = true;
                io::putLe64(dst, version);
                setNullFlag(layout, f, false, rec);
                break;
            }
        }
    }
}

}  // namespace

KeptBy keptBy(const DbaseLayout& layout, const DbaseField& f) {
    if (f.unknownType) return KeptBy::User;
    switch (f.type) {
        case '+': return KeptBy::Counter;
        case '=': return KeptBy::ModTime;
        case '^': return KeptBy::RowVersion;
        case 'I':
            if (layout.family == Family::VisualFoxPro && (f.flags & kFlagAutoIncrement))
                return KeptBy::Counter;
            return KeptBy::User;
        default: return KeptBy::User;
    }
}

std::vector<std::string> formatRefusals(const DbaseLayout& layout) {
    std::vector<std::string> out;
    const bool vfp = layout.family == Family::VisualFoxPro;
    const bool level7 = layout.family == Family::Level7;
    if (vfp && (layout.tableFlags & 0x04))
        out.push_back(
            "it is a Visual FoxPro database container, which only its database program changes");
    for (const DbaseField& f : layout.fields) {
        if (f.unknownType || f.hidden) continue;  // unknown types have a reason of their own
        const std::string field = "field " + nameOf(f);
        if (vfp && (f.flags & kFlagAutoIncrement) && f.type != 'I')
            out.push_back(field + " is an autoincrement field of type " + std::string(1, f.type) +
                          ", which this program cannot number");
        switch (f.type) {
            case 'O':
                // Only level 7's doubles are known from the files and the libraries that
                // write them; an 'O' field elsewhere comes from a writer of unknown habits.
                if (!level7)
                    out.push_back(field +
                                  " has type O, whose storage in this kind of table is "
                                  "not known");
                break;
            case 'V':
            case 'Q':
                // Outside Visual FoxPro these letters mean other things (Clipper-era variant
                // fields that point into a memo file).
                if (!vfp)
                    out.push_back(field + " has type " + std::string(1, f.type) +
                                  ", which in this kind of table is a variable field this "
                                  "program cannot write");
                break;
            case 'I':
                // Harbour scales integers by their decimal count; Visual FoxPro and level 7
                // have none.
                if (!level7 && f.decimals != 0)
                    out.push_back(field + " is an integer scaled by " + std::to_string(f.decimals) +
                                  " decimals, which this program cannot write");
                break;
            case 'Y':
                if (f.decimals != 0 && f.decimals != 4)
                    out.push_back(field + " is a currency field with " +
                                  std::to_string(f.decimals) +
                                  " decimals, which this program cannot write");
                break;
            default: break;
        }
    }
    return out;
}

uint64_t descriptorOffset(const DbaseLayout& layout, size_t index) {
    return layout.family == Family::Level7 ? 68 + 48 * uint64_t(index) : 32 + 32 * uint64_t(index);
}

void keepAutoFields(const DbaseLayout& layout, io::RandomRWFile& file, io::Journal::Change& change,
                    uint8_t* rec, bool appending) {
    stamp(layout, file, change, rec, appending);
}

void stampDeletion(const DbaseLayout& layout, io::RandomRWFile& file, io::Journal::Change& change,
                   uint64_t recordOffset) {
    if (!stamps(layout)) return;
    std::vector<uint8_t> rec(layout.recordLength);
    if (change.Read(file, recordOffset, rec.size(), rec.data()) != rec.size())
        throw EDatabaseError("The record to delete could not be read");
    stamp(layout, file, change, rec.data(), false);
    for (const DbaseField& f : layout.fields) {
        const KeptBy k = keptBy(layout, f);
        if (k == KeptBy::ModTime || k == KeptBy::RowVersion)
            change.Write(file, recordOffset + f.offset, rec.data() + f.offset, f.width);
    }
    if (layout.nullFlagsField >= 0) {
        const DbaseField& nf = layout.fields[static_cast<size_t>(layout.nullFlagsField)];
        change.Write(file, recordOffset + nf.offset, rec.data() + nf.offset, nf.width);
    }
}

void localStamp(uint32_t& julianDay, uint32_t& msOfDay) {
    using namespace std::chrono;
    const int64_t now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(now / 1000);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &secs);
#else
    localtime_r(&secs, &local);
#endif
    julianDay = static_cast<uint32_t>(daysFromCivil(local.tm_year + 1900,
                                                    static_cast<unsigned>(local.tm_mon + 1),
                                                    static_cast<unsigned>(local.tm_mday)) +
                                      kJulianDayOf1970);
    msOfDay = static_cast<uint32_t>(
        ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 + now % 1000);
}

}  // namespace torvek::dbase
