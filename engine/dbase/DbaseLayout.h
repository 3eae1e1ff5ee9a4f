#pragma once
// The shape of a .DBF file as read from its header: what kind of table it is, where its
// records are, and where each field sits in a record. Built and checked against the file
// size before anything is allocated for the records.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/table/TableFile.h"

namespace torvek::io {
class RandomRWFile;
}

namespace torvek::dbase {

enum class Family {
    Dbase,         // dBASE III PLUS / IV / 5 and the many writers of that layout
    Level7,        // dBASE level 7: 48-byte descriptors, driver name
    FoxPro,        // FoxPro 2.x, FoxBASE: dBASE layout with .FPT memos
    VisualFoxPro,  // 0x30..0x32: binary types, field flags, _NullFlags, backlink
};

enum class MemoKind {
    None,
    Dbt3,  // 512-byte blocks, text ended by 0x1A
    Dbt4,  // block size in the header, length-prefixed blocks
    Fpt,   // big-endian header and block headers
    Unsupported,
};

// Field descriptor flags of Visual FoxPro.
constexpr uint8_t kFlagSystem = 0x01;
constexpr uint8_t kFlagNullable = 0x02;
constexpr uint8_t kFlagBinary = 0x04;

struct DbaseField {
    std::string rawName;  // bytes of the name up to the first NUL
    char type = 'C';      // the type letter as stored
    uint32_t offset = 0;  // from the start of the record (byte 0 is the deletion flag)
    uint32_t width = 0;
    int decimals = 0;
    uint8_t flags = 0;         // Visual FoxPro only; 0 elsewhere (the byte is junk in dBASE files)
    bool hidden = false;       // system column, not shown (_NullFlags)
    int nullBit = -1;          // bit in _NullFlags that marks the value null, or -1
    int varLengthBit = -1;     // bit in _NullFlags that says the length is in the last byte
    bool unknownType = false;  // a type this program cannot decode: shown as its bytes
    FieldDef def;              // what the cursor layer sees (name filled in once decoded)
};

struct DbaseLayout {
    uint8_t version = 0;
    Family family = Family::Dbase;
    std::string versionText;
    uint32_t headerCount = 0;    // record count in the header, deleted ones included
    uint32_t headerLength = 0;   // offset of the first record
    uint32_t recordLength = 0;   // stride of the records as used for reading
    uint32_t records = 0;        // records that are actually present and will be read
    uint8_t tableFlags = 0;      // byte 28: production MDX (dBASE) or CDX/memo bits (VFP)
    uint8_t languageDriver = 0;  // byte 29
    std::string driverName;      // level 7: language driver name at 32
    bool incompleteTransaction = false;
    MemoKind memoKind = MemoKind::None;
    bool hasMemoFields = false;
    int nullFlagsField = -1;                   // index in `fields` of _NullFlags, or -1
    std::vector<DbaseField> fields;            // every descriptor, hidden ones included
    std::vector<std::string> notes;            // damage that was worked around
    bool damaged = false;                      // open read-only because of it
    std::vector<std::string> readOnlyReasons;  // why else it opens read-only
};

// Reads and checks the header and field descriptors. Throws CorruptTable (naming the file)
// for a file that breaks the format, EDatabaseError for one we do not read.
DbaseLayout readLayout(io::RandomRWFile& file, const std::string& path);

// A field name (or any header bytes) fit for a message: non-ASCII bytes as \xNN.
std::string printable(const std::string& raw);

// "dBASE III PLUS with memo" and the like.
std::string versionText(uint8_t version);

}  // namespace torvek::dbase
