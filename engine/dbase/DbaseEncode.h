#pragma once
// Turning a Value into the bytes a .DBF field holds, the way dBASE writes them. Anything
// that would not read back as the same value (a character the code page lacks, text or a
// number too wide for the field) is refused with a message, never cut or replaced.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/dbase/DbaseLayout.h"
#include "engine/table/Value.h"

namespace torvek {
class CodePage;
}

namespace torvek::dbase {

// Writes `v` into field `f` of `rec`; Null writes the blank value (spaces). Throws
// EDatabaseError naming the field when the value does not fit. Memo fields are not
// handled here: their contents go to the memo file (see memoPointer).
void encodeField(const DbaseField& f, const Value& v, const CodePage& cp, uint8_t* rec);

// Writes `v` into field `f` of `rec` for any kind of table: the binary types of Visual
// FoxPro, dBASE level 7 and Harbour as well as the text ones, with the field's bits in
// Visual FoxPro's _NullFlags (null, and the length of a Varchar/Varbinary). Null sets the
// null bit of a nullable field and blanks its bytes; a field the table keeps by itself
// (autoincrement, modification time, row version) is refused. Memo fields are not handled
// here (see memoPointer and setNullFlag).
void encodeValue(const DbaseLayout& layout, const DbaseField& f, const Value& v, const CodePage& cp,
                 uint8_t* rec);

// A record as a new one starts: every field blank (spaces where the value is stored as text,
// zeros where it is binary), every nullable field null, every Varchar/Varbinary empty.
void blankRecordBytes(const DbaseLayout& layout, std::vector<uint8_t>& rec);

// Sets or clears the null bit of a nullable field in _NullFlags; nothing for other fields.
void setNullFlag(const DbaseLayout& layout, const DbaseField& f, bool isNull, uint8_t* rec);

// Text in the table's code page; throws EDatabaseError naming the first character the
// code page cannot hold.
std::string encodeText(std::u16string_view text, const CodePage& cp);

// The bytes of a memo value: text encoded in the table's code page, bytes as they are.
std::string memoBytes(const DbaseField& f, const Value& v, const CodePage& cp);

// Writes a memo block number into a memo field (0: no memo, written as blanks).
void memoPointer(const DbaseField& f, uint64_t block, uint8_t* rec);

// The number as dBASE stores it in an N or F field of `width` characters with `decimals`
// decimals: right-aligned, rounded half away from zero. Returns false when it does not fit.
bool formatNumber(const Value& v, int width, int decimals, std::string& out);

}  // namespace torvek::dbase
