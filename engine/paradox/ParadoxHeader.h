#pragma once
// The header of a Paradox table (.DB): the fixed part, the extension of level-4 and later
// files, the field descriptors and names, validated against each other and against the
// size of the file before the reader allocates anything by what it says.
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

struct PxField {
    uint8_t type = 0;
    uint8_t sizeByte = 0;  // bytes in the record; for BCD the number of decimals
    int width = 0;         // bytes in the record
    int offset = 0;        // from the start of the record
    std::string name;      // raw bytes, in the table's code page
};

struct PxHeader {
    uint16_t recordSize = 0;
    uint16_t headerSize = 0;
    uint8_t fileType = 0;  // 0 keyed, 2 not keyed
    uint8_t blockKiB = 0;
    uint32_t numRecords = 0;
    uint16_t fileBlocks = 0;
    uint16_t firstBlock = 0;
    uint16_t lastBlock = 0;
    int keyFields = 0;
    uint8_t sortOrder = 0;
    bool writeProtected = false;
    uint8_t version = 0;  // file version byte: 3 .. 12
    uint32_t key = 0;     // scrambling key; 0 = not protected
    uint32_t autoInc = 0;
    uint16_t firstFreeBlock = 0;
    int dosCodePage = 0;        // from the extension; 0 when absent
    std::string sortOrderName;  // language driver name from the extension
    std::vector<PxField> fields;
    size_t contentEnd = 0;  // level 4 and later: where what the header holds ends

    size_t blockSize() const { return static_cast<size_t>(blockKiB) * 1024u; }
    bool hasExtension() const { return version >= 5; }
    bool keyed() const { return fileType == 0; }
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
