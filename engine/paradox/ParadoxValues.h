#pragma once
// Field values of Paradox records: the field definitions the cursor layer sees, and the
// decoding of every fixed-size type from its sortable bytes. Blob fields are read by the
// table, which owns the blob file.
#include <cstdint>
#include <string>

#include "engine/paradox/ParadoxHeader.h"
#include "engine/table/TableFile.h"

namespace torvek {
class CodePage;
}

namespace torvek::paradox {

bool pxIsBlobType(uint8_t type);
FieldDef pxFieldDef(const PxField& f, const CodePage& cp);

// Blank is all zero bytes for every type (alpha: an empty string; blobs: length 0), and
// for BCD also the digit count byte without the 0x40 bit followed by zeros.
bool pxIsBlank(const PxField& f, const uint8_t* rec);
bool pxBcdIsBlank(const uint8_t* p);
// A blank BCD as the programs that wrote most such tables store it: the digit count byte,
// then zeros.
void pxPutBlankBcd(const PxField& f, uint8_t* p);

// Value of a field that is not a blob.
Value pxFixedValue(const PxField& f, const uint8_t* rec, const CodePage& cp);

// The stored alpha bytes without the NUL padding.
std::string_view pxAlphaBytes(const PxField& f, const uint8_t* rec);

// A BCD value as exact decimal text ("-12.50"); digits after the first invalid nibble
// (which the writer of some files left behind) read as zero.
std::string pxBcdText(const uint8_t* p, int decimals);

// Day 1 of the Paradox calendar is 0001-01-01; the engine counts from 1970-01-01.
constexpr int64_t kPxDayOf1970 = 719163;

}  // namespace torvek::paradox
