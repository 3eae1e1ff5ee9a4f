#pragma once
// The header of a Paradox table (.DB): the fixed part, the extension of level-4 and later
// files, the field descriptors and names, validated against each other and against the
// size of the file before the reader allocates anything by what it says.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace torvek::paradox {

// Field type codes as stored in the header.
enum PxType : uint8_t {
    pxAlpha = 0x01,
    pxDate = 0x02,
    pxShort = 0x03,
    pxLong = 0x04,
    pxMoney = 0x05,
    pxNumber = 0x06,
    pxLogical = 0x09,
    pxMemo = 0x0C,
    pxBlob = 0x0D,
    pxFmtMemo = 0x0E,
    pxOle = 0x0F,
    pxGraphic = 0x10,
    pxTime = 0x14,
    pxTimestamp = 0x15,
    pxAutoInc = 0x16,
    pxBcd = 0x17,
    pxBytes = 0x18,
};

constexpr size_t kFixedHeaderSize = 0x58;
constexpr size_t kExtendedHeaderSize = 0x78;
constexpr size_t kBlockHeaderSize = 6;
constexpr size_t kBcdWidth = 17;
constexpr size_t kBlobDescriptorSize = 10;

// Where the header keeps what this program reads or writes, in bytes from the start of the
// file; words are little-endian, and the width of each (8, 16 or 32 bits) is the width of
// its member in PxFixedHeader. The fixed part (below kFixedHeaderSize) heads every Paradox
// file: the table (.DB), its primary index (.PX) and its secondary index files (.Xnn,
// .Ynn). The extension (up to kExtendedHeaderSize) follows it in files of level 4 and later.
struct PxAt {
    static constexpr size_t recordSize = 0x00;
    static constexpr size_t headerSize = 0x02;
    static constexpr size_t fileType = 0x04;  // 0 keyed table, 2 table, 1 .PX, 3..8 .X/.Y
    static constexpr size_t blockKiB = 0x05;
    static constexpr size_t numRecords = 0x06;  // an index's: its entries
    static constexpr size_t usedBlocks = 0x0A;  // the blocks of the chain
    static constexpr size_t fileBlocks = 0x0C;  // the blocks of the file
    static constexpr size_t firstBlock = 0x0E;  // of the chain
    static constexpr size_t lastBlock = 0x10;
    static constexpr size_t indexField = 0x15;   // a single-field index's table field, from 1
    static constexpr size_t indexRoot = 0x1E;    // an index tree's root block (.PX, .Y)
    static constexpr size_t indexLevels = 0x20;  // and its levels
    static constexpr size_t numFields = 0x21;
    static constexpr size_t keyFields = 0x23;
    static constexpr size_t encryption = 0x25;  // the scrambling key; FF00FF00: see encryption2
    static constexpr size_t sortOrder = 0x29;   // the sort order code of level-3 files
    static constexpr size_t indexChangeCount = 0x2C;  // an index file's change counter
    static constexpr size_t changeCount = 0x2D;       // a table's (and an .X file's)
    static constexpr size_t writeProtected = 0x38;
    static constexpr size_t version = 0x39;         // the file version byte, 3 .. 12
    static constexpr size_t maxBlocks = 0x3A;       // kept equal to fileBlocks
    static constexpr size_t autoInc = 0x49;         // the last autoincrement number given
    static constexpr size_t firstFreeBlock = 0x4D;  // the head of the list of free blocks
    static constexpr size_t indexFlags = 0x55;      // an index's: 01 ignores case, 10 descending
    // In the extension. The words that place a list say where it starts, counted from the
    // end of the fixed part.
    static constexpr size_t encryption2 = 0x5C;    // 32 bits
    static constexpr size_t fieldNumbers = 0x66;   // 16: the place of the field numbers
    static constexpr size_t indexName = 0x68;      // 16: the place of a composite index's name
    static constexpr size_t dosCodePage = 0x6A;    // 16
    static constexpr size_t sortOrderName = 0x6E;  // 16: the place of the language driver's name
};

// The fixed part of a Paradox file's header, each field this program reads or writes by
// name, and the bytes as read, which keep everything no field here names. parse() and
// bytes() go through one list of the fields (ParadoxHeader.cpp), so what is read and what
// is written cannot disagree; every writer of a header changes the fields here and writes
// bytes().
struct PxFixedHeader {
    uint16_t recordSize = 0;
    uint16_t headerSize = 0;
    uint8_t fileType = 0;
    uint8_t blockKiB = 0;
    uint32_t numRecords = 0;
    uint16_t usedBlocks = 0;
    uint16_t fileBlocks = 0;
    uint16_t firstBlock = 0;
    uint16_t lastBlock = 0;
    uint8_t indexField = 0;
    uint16_t indexRoot = 0;
    uint8_t indexLevels = 0;
    uint16_t numFields = 0;
    uint16_t storedKeyFields = 0;  // as stored; a table's key is PxHeader::keyFields
    uint32_t encryption = 0;
    uint8_t sortOrder = 0;
    uint8_t indexChangeCount = 0;
    uint8_t changeCount = 0;
    uint8_t writeProtected = 0;
    uint8_t version = 0;
    uint16_t maxBlocks = 0;
    uint32_t autoInc = 0;
    uint16_t firstFreeBlock = 0;
    uint8_t indexFlags = 0;
    std::array<uint8_t, kFixedHeaderSize> raw{};  // as read

    // `p` holds the kFixedHeaderSize bytes the file starts with.
    static PxFixedHeader parse(const uint8_t* p);
    // The bytes as read with every field above at its place.
    std::array<uint8_t, kFixedHeaderSize> bytes() const;
    // Whether the file's first kFixedHeaderSize bytes, `p`, are bytes().
    bool sameAs(const uint8_t* p) const;

    size_t blockSize() const { return static_cast<size_t>(blockKiB) * 1024u; }
};

struct PxField {
    uint8_t type = 0;
    uint8_t sizeByte = 0;  // bytes in the record; for BCD the number of decimals
    int width = 0;         // bytes in the record
    int offset = 0;        // from the start of the record
    std::string name;      // raw bytes, in the table's code page
};

// A table's header: its fixed part and what the rest of the header says, checked against
// each other. A table keeps one, and a change it writes gives it the fixed part it wrote.
struct PxHeader : PxFixedHeader {
    int keyFields = 0;          // 0 when the table is not keyed
    uint32_t key = 0;           // scrambling key; 0 = not protected
    int dosCodePage = 0;        // from the extension; 0 when absent
    std::string sortOrderName;  // language driver name from the extension
    std::vector<PxField> fields;
    size_t contentEnd = 0;  // level 4 and later: where what the header holds ends

    bool hasExtension() const { return version >= 5; }
    bool keyed() const { return fileType == 0; }
    PxFixedHeader& fixed() { return *this; }
    const PxFixedHeader& fixed() const { return *this; }
};

// Bytes a field of `type` with header size byte `sizeByte` takes in a record, or 0 when
// the pair is not valid.
int pxFieldWidth(uint8_t type, uint8_t sizeByte);
// The product level a version byte stands for: "Paradox 3.0" ... "Paradox 7".
std::string pxVersionName(uint8_t version);

// `head` holds the first min(headerSize, fileSize) bytes of the file (at least the fixed
// part when the file has it). Throws CorruptTable naming `path` and what is wrong.
// `indexFile`: the file is a secondary index's table of entries (.Xnn/.XGn), not a table.
PxHeader parsePxHeader(const std::string& path, const uint8_t* head, size_t n, uint64_t fileSize,
                       bool indexFile = false);

}  // namespace torvek::paradox
