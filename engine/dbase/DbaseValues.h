#pragma once
// Decoding one field of a raw .DBF record into a Value, and the cheap questions the
// cursor asks without decoding (blank? stored text?). Memo contents are read by the
// table, which owns the memo file; here only the block number is taken from the record.
#include <cstdint>
#include <string_view>

#include "engine/dbase/DbaseLayout.h"
#include "engine/table/Value.h"

namespace torvek {
class CodePage;
}

namespace torvek::dbase {

// True when Visual FoxPro's _NullFlags mark this field null in `rec`.
bool nullFlagSet(const DbaseLayout& layout, const DbaseField& f, const uint8_t* rec);

// Character and Varchar fields: the stored bytes without padding. Other fields stored as
// text (numbers, dates, logicals): the bytes without surrounding spaces. Binary fields:
// empty.
std::string_view storedText(const DbaseLayout& layout, const DbaseField& f, const uint8_t* rec);

// True for the types whose value lives in the memo file.
bool isMemoField(const DbaseLayout& layout, const DbaseField& f);

// The memo block a memo field points at; 0 when none. Throws CorruptTable (naming `path`)
// when the pointer is not a number.
uint64_t memoBlock(const DbaseField& f, const uint8_t* rec, const std::string& path);

// Memo text as the memo editors of the xBase programs leave it: where the editor wrapped a
// line it stored a soft return, 0x8D 0x0A, which is a space to the reader. The pair
// decides, not the byte: 0x8D alone is a letter in some code pages (Þ in 861). Only in
// memos whose hard returns are CR LF (or that have no other line break): in one with bare
// LF line ends, 0x8D at a line end is that letter.
void softReturnsToSpaces(std::string& memoBytes);

// Every field that is not a memo. Invalid contents (a date like "20241399", a number
// like "-") give Null, as blank ones do. A number with other bytes after its leading
// digits ("0   . ", "0.00" and a control byte) is read as dBASE's VAL reads it, up to the
// first byte that is not part of it; `valRead`, when given, is then set.
Value decodeField(const DbaseLayout& layout, const DbaseField& f, const uint8_t* rec,
                  const CodePage& cp, bool* valRead = nullptr);

// Parses the text of an N/F field as a number, without allocating. Returns false for
// blank and invalid text.
bool numberFromText(std::string_view text, double& out);

}  // namespace torvek::dbase
