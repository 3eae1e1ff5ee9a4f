/*
 * Parses a Paradox file header into a PxHeader, and writes the fixed part back from its fields.
 * parsePxHeader first checks the few bytes that identify the file, then the sizes and counts, and
 * only then walks the variable part with a cursor: descriptors, field names and the sort order
 * name. Each stage relies on the limits checked before it, so the order of the checks matters.
 * Contradictions that would misplace fields or records throw CorruptTable with the path and the
 * values found.
 */
#include "engine/paradox/ParadoxHeader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/paradox/ParadoxBytes.h"
#include "engine/table/Errors.h"

namespace torvek::paradox {

namespace {

[[noreturn]] void corrupt(const std::string& path, const std::string& what) {
    throw CorruptTable(path + ": " + what);
}

// Keeps only the low byte, so the text is four characters, such as 0x0C.
std::string hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFFu);
    return buf;
}

// Reads a NUL-terminated string that must end before `end`.
bool readCString(const uint8_t* head, size_t& pos, size_t end, std::string& out) {
    const uint8_t* start = head + pos;
    // With `pos` at or past `end` the search length is 0 instead of a wrapped subtraction, and the
    // result is null. On failure `pos` and `out` stay as they were.
    const void* nul = std::memchr(start, 0, end > pos ? end - pos : 0);
    if (!nul) return false;
    const size_t len = static_cast<const uint8_t*>(nul) - start;
    out.assign(reinterpret_cast<const char*>(start), len);
    pos += len + 1;
    return true;
}

// Runs before anything is parsed: both the file and the buffer must cover the fixed part, or the
// reads below would leave the buffer.
void checkFixedPart(const std::string& path, const uint8_t* head, size_t n, uint64_t fileSize,
                    bool indexFile) {
    if (fileSize < kFixedHeaderSize || n < kFixedHeaderSize)
        corrupt(path, "the file is too short to be a Paradox table (" + std::to_string(fileSize) +
                          " bytes)");
    const uint8_t version = head[PxAt::version];
    if (version < 3 || version > 12)
        corrupt(path, "not a Paradox table (unknown file version " + hex2(version) + ")");
    const uint8_t fileType = head[PxAt::fileType];
    // As an index file only types 3, 5, 6 and 8 pass. As a table, type 1 and types 3 to 8 get the
    // message about index files, while something like 9 falls through to the unknown type below.
    if (indexFile ? !(fileType == 3 || fileType == 5 || fileType == 6 || fileType == 8)
                  : (fileType >= 1 && fileType <= 8 && fileType != 2))
        corrupt(path, "this is a Paradox index file (type " + std::to_string(fileType) +
                          "), not a table");
    if (!indexFile && fileType != 0 && fileType != 2)
        corrupt(path, "not a Paradox table (unknown file type " + std::to_string(fileType) + ")");
    const uint8_t kib = head[PxAt::blockKiB];
    if (kib != 1 && kib != 2 && kib != 3 && kib != 4 && kib != 8 && kib != 16 && kib != 32)
        corrupt(path,
                "the block size in the header is not valid (" + std::to_string(kib) + " KiB)");
}

// Every named field of the fixed part with its place: parse() reads and bytes() writes
// through this one list, each field as wide as its member.
template <class Header, class Visit>
void eachFixedField(Header& h, Visit&& visit) {
    // Header is deduced as const when bytes() calls this and as mutable when parse() does, so both
    // share the list. The member's type decides how many bytes are read and written; changing it
    // would reach into neighbouring fields.
    visit(h.recordSize, PxAt::recordSize);
    visit(h.headerSize, PxAt::headerSize);
    visit(h.fileType, PxAt::fileType);
    visit(h.blockKiB, PxAt::blockKiB);
    visit(h.numRecords, PxAt::numRecords);
    visit(h.usedBlocks, PxAt::usedBlocks);
    visit(h.fileBlocks, PxAt::fileBlocks);
    visit(h.firstBlock, PxAt::firstBlock);
    visit(h.lastBlock, PxAt::lastBlock);
    visit(h.indexField, PxAt::indexField);
    visit(h.indexRoot, PxAt::indexRoot);
    visit(h.indexLevels, PxAt::indexLevels);
    visit(h.numFields, PxAt::numFields);
    visit(h.storedKeyFields, PxAt::keyFields);
    visit(h.encryption, PxAt::encryption);
    visit(h.sortOrder, PxAt::sortOrder);
    visit(h.indexChangeCount, PxAt::indexChangeCount);
    visit(h.changeCount, PxAt::changeCount);
    visit(h.writeProtected, PxAt::writeProtected);
    visit(h.version, PxAt::version);
    visit(h.maxBlocks, PxAt::maxBlocks);
    visit(h.autoInc, PxAt::autoInc);
    visit(h.firstFreeBlock, PxAt::firstFreeBlock);
    visit(h.indexFlags, PxAt::indexFlags);
}

// Builds the value from its highest byte down, independent of host byte order and alignment: 00 08
// reads as 0x0800. The 32-bit accumulator limits T to four bytes.
template <class T>
T getLe(const uint8_t* p) {
    uint32_t v = 0;
    for (size_t i = sizeof(T); i-- > 0;) v = v << 8 | p[i];
    return static_cast<T>(v);
}

template <class T>
void putLe(uint8_t* p, T value) {
    auto v = static_cast<uint32_t>(value);
    for (size_t i = 0; i < sizeof(T); ++i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

}  // namespace

PxFixedHeader PxFixedHeader::parse(const uint8_t* p) {
    PxFixedHeader h;
    std::memcpy(h.raw.data(), p, kFixedHeaderSize);
    eachFixedField(h, [p]<class T>(T& field, size_t at) { field = getLe<T>(p + at); });
    return h;
}

// Laying the fields over a copy of `raw` means that an unchanged header comes back byte for byte,
// which sameAs() depends on.
std::array<uint8_t, kFixedHeaderSize> PxFixedHeader::bytes() const {
    std::array<uint8_t, kFixedHeaderSize> out = raw;
    eachFixedField(*this,
                   [&out]<class T>(const T& field, size_t at) { putLe(out.data() + at, field); });
    return out;
}

// Compares the whole fixed part, so a difference in a byte that no field names counts too.
bool PxFixedHeader::sameAs(const uint8_t* p) const {
    const auto mine = bytes();
    return std::memcmp(mine.data(), p, kFixedHeaderSize) == 0;
}

// For types of one fixed size the size byte must match exactly: a pxLong with 4 gives 4, with 8
// gives 0. For BCD the size byte counts decimals, so the width is 17 whatever it says, up to 32.
int pxFieldWidth(uint8_t type, uint8_t sizeByte) {
    auto fixed = [&](int w) { return sizeByte == w ? w : 0; };
    switch (type) {
        case pxAlpha:
        case pxBytes: return sizeByte >= 1 ? sizeByte : 0;
        case pxDate:
        case pxLong:
        case pxTime:
        case pxAutoInc: return fixed(4);
        case pxShort: return fixed(2);
        case pxMoney:
        case pxNumber:
        case pxTimestamp: return fixed(8);
        case pxLogical: return fixed(1);
        case pxMemo:
        case pxBlob:
        case pxFmtMemo:
        case pxOle:
        case pxGraphic: return sizeByte >= kBlobDescriptorSize ? sizeByte : 0;
        case pxBcd: return sizeByte <= 32 ? static_cast<int>(kBcdWidth) : 0;
        default: return 0;
    }
}

std::string pxVersionName(uint8_t version) {
    if (version == 3) return "Paradox 3.0";
    if (version == 4) return "Paradox 3.5";
    if (version >= 5 && version <= 9) return "Paradox 4";
    if (version == 10 || version == 11) return "Paradox 5";
    if (version == 12) return "Paradox 7";
    return "Paradox (unknown level)";
}

PxHeader parsePxHeader(const std::string& path, const uint8_t* head, size_t n, uint64_t fileSize,
                       bool indexFile) {
    checkFixedPart(path, head, n, fileSize, indexFile);
    PxHeader h;
    h.fixed() = PxFixedHeader::parse(head);
    // Read as signed, so a stored FFFF shows up as -1 and fails the range checks below.
    const int numFields = static_cast<int16_t>(h.numFields);
    const int keyFields = static_cast<int16_t>(h.storedKeyFields);

    if (h.headerSize < kFixedHeaderSize)
        corrupt(path, "the header size " + std::to_string(h.headerSize) + " is too small");
    if (h.headerSize > fileSize)
        corrupt(path, "the header size " + std::to_string(h.headerSize) +
                          " is larger than the file (" + std::to_string(fileSize) + " bytes)");
    // The file is long enough here, but the caller passed fewer bytes than the header takes. The
    // reads below are bounded by headerSize alone, so they need this check.
    if (n < h.headerSize) corrupt(path, "the header could not be read in full");
    if (h.recordSize == 0) corrupt(path, "the record size in the header is 0");
    // At least one record must fit beside the block's own 6-byte header: with 1 KiB blocks the
    // largest record is 1018 bytes.
    if (h.recordSize + kBlockHeaderSize > h.blockSize())
        corrupt(path, "a record of " + std::to_string(h.recordSize) +
                          " bytes does not fit in a block of " + std::to_string(h.blockSize()) +
                          " bytes");
    if (numFields < 1 || numFields > 255)
        corrupt(path, "the header gives " + std::to_string(numFields) + " fields");
    if (keyFields < 0 || keyFields > numFields)
        corrupt(path, "the header gives " + std::to_string(keyFields) + " key fields for " +
                          std::to_string(numFields) + " fields");
    // Only file type 0 counts as keyed; for other types the stored number remains in
    // storedKeyFields.
    h.keyFields = h.keyed() ? keyFields : 0;

    size_t pos = kFixedHeaderSize;
    if (h.hasExtension()) {
        // Must precede the reads of the extension's words, which lie beyond the fixed part.
        if (h.headerSize < kExtendedHeaderSize)
            corrupt(path, "the header size " + std::to_string(h.headerSize) +
                              " is too small for a level-4 or later table");
        // FF00FF00 is a marker and not a key; the real one is then in the extension.
        h.key = h.encryption == 0xFF00FF00u ? le32(head + PxAt::encryption2) : h.encryption;
        h.dosCodePage = le16(head + PxAt::dosCodePage);
        pos = kExtendedHeaderSize;
    } else {
        h.key = h.encryption;
    }

    // Field descriptors, table-name pointer, field-name pointers, table name.
    const size_t tableNameLen = h.version >= 12 ? 261 : 79;
    // Two bytes per descriptor, a 4-byte pointer for the table name, 4 bytes per field-name
    // pointer, then the fixed-length table name. Five fields in a version 5 file take 10 + 4 + 20
    // + 79 = 113 bytes, so the field names start at 120 + 113 = 233.
    const size_t fixedRun =
        2 * static_cast<size_t>(numFields) + 4 + 4 * static_cast<size_t>(numFields) + tableNameLen;
    if (pos + fixedRun > h.headerSize)
        corrupt(path, "the header is too small for " + std::to_string(numFields) + " fields");
    const size_t fieldInfo = pos;
    pos += fixedRun;

    h.fields.resize(static_cast<size_t>(numFields));
    int offset = 0;
    for (int i = 0; i < numFields; ++i) {
        PxField& f = h.fields[static_cast<size_t>(i)];
        f.type = head[fieldInfo + 2 * i];
        f.sizeByte = head[fieldInfo + 2 * i + 1];
        f.width = pxFieldWidth(f.type, f.sizeByte);
        if (f.width == 0)
            corrupt(path, "field " + std::to_string(i + 1) + " has an invalid type " +
                              hex2(f.type) + " or size " + std::to_string(f.sizeByte));
        // Fields lie back to back in header order: a 20-byte text followed by a pxLong gives
        // offsets 0 and 20, and a record of 24 bytes.
        f.offset = offset;
        offset += f.width;
    }
    // If the sum differs, offsets computed from the descriptors would not match the records, so
    // the table is refused.
    if (offset != h.recordSize)
        corrupt(path, "the record size in the header (" + std::to_string(h.recordSize) +
                          ") does not match the fields (" + std::to_string(offset) + " bytes)");

    for (int i = 0; i < numFields; ++i) {
        // Each call moves `pos` past the terminator to the next name. An empty name is accepted
        // and takes one byte.
        if (!readCString(head, pos, h.headerSize, h.fields[static_cast<size_t>(i)].name))
            corrupt(path, "the name of field " + std::to_string(i + 1) + " runs past the header");
    }

    if (h.hasExtension()) {
        pos += 2 * static_cast<size_t>(numFields);  // field numbers
        // The sort-order name is found through its stored offset; the sequential place is
        // the fallback for files whose offset word does not point inside the header.
        size_t namePos = static_cast<size_t>(le16(head + PxAt::sortOrderName)) + kFixedHeaderSize;
        // The range test comes first, so the string is read only from inside the header. The
        // stored word counts from the end of the fixed part: 0x20 gives 0x78, the lowest place
        // accepted. On success `namePos` ends up just past the name.
        if (!(namePos >= kExtendedHeaderSize && namePos < h.headerSize &&
              readCString(head, namePos, h.headerSize, h.sortOrderName))) {
            h.sortOrderName.clear();
            // `pos` may have passed the header's end when the field numbers were skipped. A name
            // that cannot be read here either stays empty and is not an error.
            if (pos < h.headerSize) readCString(head, pos, h.headerSize, h.sortOrderName);
            namePos = pos;
        }
        // The stored offset may put the name before the end of the field numbers, so the later of
        // the two ends counts. Without an extension contentEnd stays 0.
        h.contentEnd = std::max(pos, namePos);
    }
    return h;
}

}  // namespace torvek::paradox
