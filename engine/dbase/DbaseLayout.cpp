#include "engine/dbase/DbaseLayout.h"

#include <algorithm>
#include <cstdio>

#include "engine/dbase/DbaseBytes.h"
#include "engine/io/File.h"
#include "engine/table/Errors.h"

namespace torvek::dbase {

namespace {

constexpr uint32_t kMainHeaderSize = 32;
constexpr uint32_t kLevel7HeaderSize = 68;
constexpr uint8_t kTerminator = 0x0D;
constexpr uint32_t kBacklinkSize = 263;  // Visual FoxPro's database container path

std::string hexByte(uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}

}  // namespace

std::string printable(const std::string& raw) {
    std::string out;
    for (unsigned char c : raw) {
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

namespace {

std::string fieldLabel(size_t index, const std::string& rawName) {
    return "field " + std::to_string(index + 1) + " (" + printable(rawName) + ")";
}

Family familyOf(uint8_t v, const std::string& path) {
    if (v >= 0x30 && v <= 0x32) return Family::VisualFoxPro;
    if (v == 0xF5 || v == 0xFB || v == 0x02) return Family::FoxPro;
    if ((v & 0x07) == 4) return Family::Level7;
    if ((v & 0x07) == 3 || v == 0x05 || v == 0x8E) return Family::Dbase;
    throw CorruptTable(path + ": not a dBASE table (unknown version byte " + hexByte(v) + ")");
}

MemoKind memoKindOf(uint8_t v, Family family) {
    switch (family) {
        case Family::VisualFoxPro:
        case Family::FoxPro: return MemoKind::Fpt;
        case Family::Level7: return MemoKind::Dbt4;
        case Family::Dbase: break;
    }
    if (v == 0xE5) return MemoKind::Unsupported;  // HiPer-Six .SMT memos
    // Bit 3 marks the dBASE IV memo layout (0x8B, 0xCB, 0x8E).
    return (v & 0x08) ? MemoKind::Dbt4 : MemoKind::Dbt3;
}

bool isMemoType(char t, Family family) {
    switch (t) {
        case 'M':
        case 'G':
        case 'P': return true;
        case 'B': return family != Family::VisualFoxPro;  // a double there
        case 'W': return family == Family::VisualFoxPro;
        default: return false;
    }
}

// Fills in the cursor-facing definition from the stored type and checks the width the
// type needs.
void defineField(DbaseField& f, Family family, size_t index, const std::string& path) {
    FieldDef& d = f.def;
    d.nativeType = std::string(1, f.type);
    d.width = static_cast<int>(f.width);
    d.decimals = 0;
    d.size = 0;
    const std::string label = fieldLabel(index, f.rawName);
    auto needWidth = [&](std::initializer_list<uint32_t> allowed) {
        for (uint32_t w : allowed)
            if (f.width == w) return;
        std::string list;
        for (uint32_t w : allowed) list += (list.empty() ? "" : " or ") + std::to_string(w);
        throw CorruptTable(path + ": " + label + " of type " + d.nativeType + " is " +
                           std::to_string(f.width) + " bytes long (expected " + list + ")");
    };
    const bool vfp = family == Family::VisualFoxPro;
    const bool level7 = family == Family::Level7;
    // A type from a writer we do not know of need not cost the rest of the table: its
    // values are shown as the bytes they are.
    auto unknownType = [&]() {
        f.unknownType = true;
        d.type = ftBytes;
        d.size = static_cast<int>(f.width);
    };
    switch (f.type) {
        case 'C':
            d.type = ftString;
            d.size = static_cast<int>(f.width);
            break;
        case 'N':
        case 'F':
            if (f.width > 254 || f.decimals > static_cast<int>(f.width))
                throw CorruptTable(path + ": " + label + " has an impossible size " +
                                   std::to_string(f.width) + "." + std::to_string(f.decimals));
            d.size = static_cast<int>(f.width);
            d.decimals = f.decimals;
            if (f.decimals == 0 && f.width <= 9)
                d.type = ftInteger;
            else if (f.decimals == 0 && f.width <= 18)
                d.type = ftLargeint;
            else
                d.type = ftFloat;
            break;
        case 'D':
            // Some libraries write dates 10 bytes wide: YYYYMMDD and two spaces.
            needWidth({8, 10});
            d.type = ftDate;
            break;
        case 'L':
            needWidth({1});
            d.type = ftBoolean;
            break;
        case 'M':
            needWidth({10, 4});
            d.type = (vfp && (f.flags & kFlagBinary)) ? ftBlob : ftMemo;
            break;
        case 'B':
            if (vfp) {
                needWidth({8});
                d.type = ftFloat;
                d.decimals = f.decimals;
            } else {
                needWidth({10, 4});
                d.type = ftBlob;
            }
            break;
        case 'G':
            needWidth({10, 4});
            d.type = ftDBaseOle;
            break;
        case 'P':
            needWidth({10, 4});
            d.type = ftGraphic;
            break;
        case 'W':
            needWidth({4});
            d.type = ftBlob;
            break;
        case 'I':
            needWidth({4});
            d.type = ftInteger;
            // Visual FoxPro's autoincrementing integers (descriptor flag 0x08) are numbered
            // by the table, as '+' fields are: shown as such.
            if (vfp && (f.flags & 0x08)) {
                d.type = ftAutoInc;
                d.nativeType = "+";
            }
            break;
        case '+':
            needWidth({4});
            d.type = ftAutoInc;
            break;
        case '@':
            needWidth({8});
            d.type = ftDateTime;
            break;
        case 'O':
            needWidth({8});
            d.type = ftFloat;
            break;
        case 'Y':
            needWidth({8});
            d.type = ftCurrency;
            d.decimals = 4;
            break;
        case 'T':
            needWidth({8});
            d.type = ftDateTime;
            break;
        case '=':  // modification time, kept by the writer like a timestamp
            if (level7) {
                unknownType();
                break;
            }
            needWidth({8});
            d.type = ftDateTime;
            break;
        case '^':  // row version: a number the writer counts up on every change
            if (level7) {
                unknownType();
                break;
            }
            needWidth({8});
            d.type = ftLargeint;
            break;
        case 'V':
            if (level7) {
                unknownType();
                break;
            }
            d.type = ftString;
            d.size = static_cast<int>(f.width);
            break;
        case 'Q':
            if (level7) {
                unknownType();
                break;
            }
            d.type = ftVarBytes;
            d.size = static_cast<int>(f.width);
            break;
        case '0':
            if (!vfp) {
                unknownType();
                break;
            }
            d.type = ftBytes;
            d.size = static_cast<int>(f.width);
            f.hidden = true;
            break;
        default: unknownType();
    }
}

// Splits _NullFlags into the bits of the fields that use it: for each Varchar/Varbinary
// a length bit, then for each nullable field a null bit, in field order.
void assignNullBits(DbaseLayout& layout, const std::string& path) {
    for (size_t i = 0; i < layout.fields.size(); ++i) {
        const auto& f = layout.fields[i];
        if (f.type == '0' && layout.nullFlagsField < 0) layout.nullFlagsField = static_cast<int>(i);
    }
    if (layout.nullFlagsField < 0) return;
    int bit = 0;
    for (auto& f : layout.fields) {
        if (f.hidden) continue;
        if (f.type == 'V' || f.type == 'Q') f.varLengthBit = bit++;
        if (f.flags & kFlagNullable) {
            f.nullBit = bit++;
            f.def.nullable = true;
        }
    }
    const auto& nf = layout.fields[static_cast<size_t>(layout.nullFlagsField)];
    if (static_cast<uint64_t>(bit) > 8ull * nf.width)
        throw CorruptTable(path + ": the _NullFlags field has " + std::to_string(nf.width * 8) +
                           " bits but the fields need " + std::to_string(bit));
}

void checkRecordLength(DbaseLayout& layout, uint32_t fieldBytes, uint64_t fileSize,
                       const std::string& path) {
    const uint32_t stored = layout.recordLength;
    if (stored == 0) throw CorruptTable(path + ": the record length in the header is 0");
    if (stored == fieldBytes) return;
    if (stored > fieldBytes) {
        layout.notes.push_back("The header's record length (" + std::to_string(stored) +
                               ") is longer than the fields need (" + std::to_string(fieldBytes) +
                               "); the extra bytes are left as they are");
        layout.damaged = true;
        return;
    }
    // Shorter than the fields: only believable when the fields' length is what the file
    // is actually laid out with (some writers store a length one short).
    const uint64_t wanted = layout.headerLength + uint64_t(layout.headerCount) * fieldBytes;
    if (layout.headerCount > 0 && (wanted == fileSize || wanted + 1 == fileSize)) {
        layout.recordLength = fieldBytes;
        layout.notes.push_back("The header's record length (" + std::to_string(stored) +
                               ") is shorter than the fields need (" + std::to_string(fieldBytes) +
                               "); the records are read as " + std::to_string(fieldBytes) +
                               " bytes long, which is how the file is laid out");
        layout.damaged = true;
        return;
    }
    throw CorruptTable(path + ": the fields need " + std::to_string(fieldBytes) +
                       " bytes per record but the header's record length is " +
                       std::to_string(stored));
}

bool isDeletionMark(uint8_t b) { return b == ' ' || b == '*'; }

// Whether records laid out from `start` begin with a deletion mark: the first records and
// the last ones that are in the file.
bool marksFit(io::RandomRWFile& file, uint64_t start, const DbaseLayout& layout,
              uint64_t fileSize) {
    const uint64_t n = layout.headerCount;
    auto markAt = [&](uint64_t i, bool& ok) {
        const uint64_t at = start + i * layout.recordLength;
        if (at >= fileSize) return false;
        uint8_t b = 0;
        ok = file.Read(at, 1, &b) == 1 && isDeletionMark(b);
        return true;
    };
    bool ok = true;
    for (uint64_t i = 0; i < std::min<uint64_t>(n, 64) && ok; ++i)
        if (!markAt(i, ok)) break;
    for (uint64_t i = n > 72 ? n - 8 : n; i < n && ok; ++i)
        if (!markAt(i, ok)) break;
    return ok;
}

// Whether the records from `start` end where the file does (before its end mark, if any).
bool sizeFits(io::RandomRWFile& file, uint64_t start, const DbaseLayout& layout,
              uint64_t fileSize) {
    const uint64_t end = start + uint64_t(layout.headerCount) * layout.recordLength;
    if (end == fileSize) return true;
    uint8_t b = 0;
    return end + 1 == fileSize && file.Read(end, 1, &b) == 1 && b == 0x1A;
}

// The header length must agree with the field descriptors. Some writers pad the header
// (with zeros, or level 7's field properties), which is fine; a length that points into
// the first record (or before its deletion mark) would read every record shifted, so the
// records are then read from where the descriptors end, which the deletion marks confirm.
void checkHeaderLength(io::RandomRWFile& file, DbaseLayout& layout, const std::string& header,
                       uint64_t descriptorsEnd, uint64_t fileSize) {
    const uint64_t declared = layout.headerLength;
    if (descriptorsEnd == declared || descriptorsEnd >= fileSize) return;
    const bool declaredFits = marksFit(file, declared, layout, fileSize);
    uint8_t first = 0;
    const bool altFits = file.Read(descriptorsEnd, 1, &first) == 1 && isDeletionMark(first) &&
                         marksFit(file, descriptorsEnd, layout, fileSize);
    if (!altFits) return;
    if (declared > descriptorsEnd) {
        // Zeros between the descriptors and the declared start are padding.
        bool zeros = true;
        for (uint64_t i = descriptorsEnd; i < declared && zeros; ++i) zeros = header[i] == '\0';
        if (zeros) return;
    }
    // One byte too many, and that byte a deletion mark: it is the first record's, not
    // padding, even where the records read from the declared length look as good (their
    // first bytes spaces, the file's end mark taken for the last byte of a record).
    const bool markBefore = declared == descriptorsEnd + 1 &&
                            isDeletionMark(static_cast<uint8_t>(header[descriptorsEnd]));
    if (declaredFits && !markBefore &&
        !(sizeFits(file, descriptorsEnd, layout, fileSize) &&
          !sizeFits(file, declared, layout, fileSize)))
        return;
    layout.headerLength = static_cast<uint32_t>(descriptorsEnd);
    layout.notes.push_back("The header length (" + std::to_string(declared) +
                           ") does not fit the field descriptors, which end at " +
                           std::to_string(descriptorsEnd) + "; the records are read from there");
    layout.damaged = true;
}

void checkRecordCount(DbaseLayout& layout, uint64_t fileSize) {
    const uint64_t room = fileSize - layout.headerLength;
    const uint64_t whole = room / layout.recordLength;
    const uint64_t count = layout.headerCount;
    if (whole < count) {
        layout.records = static_cast<uint32_t>(whole);
        layout.notes.push_back("The header says " + std::to_string(count) +
                               " records but the file holds only " + std::to_string(whole) +
                               "; the records present are shown");
        layout.damaged = true;
        return;
    }
    layout.records = static_cast<uint32_t>(count);
    if (whole > count) {
        layout.notes.push_back("The file holds " + std::to_string(whole) +
                               " whole records but the header says " + std::to_string(count) +
                               "; the records after the count are not shown");
        layout.damaged = true;
    }
}

}  // namespace

std::string versionText(uint8_t v) {
    switch (v) {
        case 0x02: return "FoxBASE";
        case 0x03: return "dBASE III PLUS / IV / 5 without memo";
        case 0x04: return "dBASE level 7 without memo";
        case 0x05: return "dBASE 5 without memo";
        case 0x30: return "Visual FoxPro";
        case 0x31: return "Visual FoxPro with autoincrement";
        case 0x32: return "Visual FoxPro with Varchar/Varbinary";
        case 0x43: return "dBASE IV SQL table";
        case 0x63: return "dBASE IV SQL system file";
        case 0x83: return "dBASE III PLUS with memo";
        case 0x8B: return "dBASE IV / 5 with memo";
        case 0x8C: return "dBASE level 7 with memo";
        case 0x8E: return "dBASE IV with SQL table";
        case 0xCB: return "dBASE IV SQL table with memo";
        case 0xE5: return "HiPer-Six with SMT memo";
        case 0xF5: return "FoxPro 2 with memo";
        case 0xFB: return "FoxBASE with memo";
        default: return "dBASE (version byte " + hexByte(v) + ")";
    }
}

namespace {
DbaseLayout readLayoutChecked(io::RandomRWFile& file, const std::string& path) {
    const uint64_t fileSize = file.Size();
    if (fileSize < kMainHeaderSize)
        throw CorruptTable(path + ": the file is too short for a dBASE header (" +
                           std::to_string(fileSize) + " bytes)");

    uint8_t head[kMainHeaderSize];
    file.ReadExact(0, kMainHeaderSize, head);

    DbaseLayout layout;
    layout.version = head[0];
    layout.family = familyOf(head[0], path);
    layout.versionText = versionText(head[0]);
    layout.headerCount = le32(head + 4);
    layout.headerLength = le16(head + 8);
    layout.recordLength = le16(head + 10);
    layout.tableFlags = head[28];
    layout.languageDriver = head[29];

    const bool level7 = layout.family == Family::Level7;
    const bool vfp = layout.family == Family::VisualFoxPro;
    if (!vfp && head[15] == 1)
        throw EDatabaseError(path +
                             ": the table is encrypted; encrypted dBASE tables cannot be read");
    if (!vfp && head[14] == 1) {
        layout.incompleteTransaction = true;
        layout.notes.push_back("A transaction on this table was started and never finished");
        layout.damaged = true;
    }

    const uint32_t descStart = level7 ? kLevel7HeaderSize : kMainHeaderSize;
    const uint32_t descSize = level7 ? 48 : 32;
    if (layout.headerLength < descStart)
        throw CorruptTable(path + ": the header length (" + std::to_string(layout.headerLength) +
                           ") is shorter than the header itself (" + std::to_string(descStart) +
                           ")");
    if (layout.headerLength > fileSize)
        throw CorruptTable(path + ": the header length (" + std::to_string(layout.headerLength) +
                           ") runs past the end of the file (" + std::to_string(fileSize) +
                           " bytes)");

    std::string header(layout.headerLength, '\0');
    file.ReadExact(0, header.size(), header.data());
    const auto* h = reinterpret_cast<const uint8_t*>(header.data());
    if (level7) {
        const char* name = header.data() + 32;
        size_t n = 0;
        while (n < 32 && name[n] != '\0') ++n;
        layout.driverName.assign(name, n);
    }

    bool terminated = false;
    uint32_t off = descStart;
    uint32_t fieldBytes = 1;  // the deletion flag
    while (off < layout.headerLength) {
        if (h[off] == kTerminator) {
            terminated = true;
            break;
        }
        if (off + descSize > layout.headerLength) break;
        const uint8_t* d = h + off;
        DbaseField f;
        const size_t index = layout.fields.size();
        const size_t nameMax = level7 ? 32 : 11;
        size_t n = 0;
        while (n < nameMax && d[n] != 0) ++n;
        f.rawName.assign(reinterpret_cast<const char*>(d), n);
        if (level7) {
            f.type = static_cast<char>(d[32]);
            f.width = d[33];
            f.decimals = d[34];
        } else {
            f.type = static_cast<char>(d[11]);
            f.width = d[16];
            f.decimals = d[17];
            if (vfp) f.flags = d[18];
            // FoxPro and Clipper keep the high byte of a long character field's length
            // where the decimal count would be.
            if (f.type == 'C') {
                f.width |= static_cast<uint32_t>(f.decimals) << 8;
                f.decimals = 0;
            }
        }
        if (f.width == 0) {
            // Nothing can be stored in it: shown blank, as an empty text field, and the
            // table is not written so that no writer meets it.
            const char stored = f.type;
            f.type = 'C';
            f.decimals = 0;
            defineField(f, layout.family, index, path);
            f.def.nativeType = std::string(1, stored);
            layout.notes.push_back("Field " + std::to_string(index + 1) + " (" +
                                   printable(f.rawName) + ") has length 0; it is shown blank");
            layout.readOnlyReasons.push_back("field " + printable(f.rawName) + " has length 0");
        } else {
            defineField(f, layout.family, index, path);
        }
        if (f.type == 'D' && f.width == 10) {
            layout.notes.push_back("Field " + std::to_string(index + 1) + " (" +
                                   printable(f.rawName) +
                                   ") is a date 10 bytes long; its dates are read from the "
                                   "first 8 bytes");
            layout.readOnlyReasons.push_back("field " + printable(f.rawName) +
                                             " is a date 10 bytes long");
        }
        if (f.unknownType) {
            layout.notes.push_back(
                "Field " + std::to_string(index + 1) + " (" + printable(f.rawName) +
                ") has a type this program does not know ('" + printable(std::string(1, f.type)) +
                "'); its values are shown as their bytes");
            layout.readOnlyReasons.push_back("field " + printable(f.rawName) +
                                             " has an unknown type '" +
                                             printable(std::string(1, f.type)) + "'");
        }
        // Only _NullFlags (type '0') is a system column this program knows; any other field
        // marked so is shown, as a reader that ignores the mark shows it.
        if (vfp && (f.flags & kFlagSystem) && f.type != '0') {
            layout.notes.push_back("Field " + std::to_string(index + 1) + " (" +
                                   printable(f.rawName) +
                                   ") is marked as a system column, which only _NullFlags is; "
                                   "it is shown");
            layout.damaged = true;
        }
        f.offset = fieldBytes;
        f.def.offset = static_cast<int>(fieldBytes);
        fieldBytes += f.width;
        if (isMemoType(f.type, layout.family)) layout.hasMemoFields = true;
        layout.fields.push_back(std::move(f));
        off += descSize;
    }
    if (!terminated) {
        layout.notes.push_back(
            "The field list has no end mark; the fields up to the header length are used");
    }

    checkRecordLength(layout, fieldBytes, fileSize, path);
    // Where the records start by the descriptors: after the end mark (when the header
    // cuts it off, the mark may be the byte at the declared length) and the backlink.
    uint64_t descriptorsEnd = terminated ? off + 1 : off;
    if (!terminated && off == layout.headerLength && off < fileSize) {
        uint8_t b = 0;
        if (file.Read(off, 1, &b) == 1 && b == kTerminator) descriptorsEnd = off + 1;
    }
    if (vfp) descriptorsEnd += kBacklinkSize;
    checkHeaderLength(file, layout, header, descriptorsEnd, fileSize);
    checkRecordCount(layout, fileSize);
    if (vfp) assignNullBits(layout, path);
    if (layout.hasMemoFields) layout.memoKind = memoKindOf(layout.version, layout.family);
    return layout;
}

}  // namespace

DbaseLayout readLayout(io::RandomRWFile& file, const std::string& path) {
    try {
        return readLayoutChecked(file, path);
    } catch (const CorruptTable&) {
        uint8_t v = 0;
        if (file.Read(0, 1, &v) == 1 && v == 0x02)
            throw EDatabaseError(path +
                                 ": this looks like a dBASE II table (version byte 0x02), "
                                 "which cannot be read");
        throw;
    }
}

}  // namespace torvek::dbase
