#pragma once
// The values a table keeps by itself rather than taking them from the user: autoincrement
// numbers (Visual FoxPro integers flagged so, dBASE level 7 and Harbour '+' fields), and
// the modification time ('=') and row version ('^') that Harbour stamps on every change of
// a record. Their counters live in the field descriptors and move on in the same journalled
// change as the record they numbered.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/dbase/DbaseLayout.h"
#include "engine/io/Journal.h"

namespace torvek::io {
class RandomRWFile;
}

namespace torvek::dbase {

enum class KeptBy {
    User,        // an ordinary field
    Counter,     // autoincrement: numbered once, when the record is added
    ModTime,     // '=': the local time of the last change
    RowVersion,  // '^': a number from the table's counter, new on every change
};

// Who gives field `f` its value.
KeptBy keptBy(const DbaseLayout& layout, const DbaseField& f);

// Why this table cannot be changed because of its format or its fields, one reason each;
// empty when every field can be kept as the programs that own the format keep it.
std::vector<std::string> formatRefusals(const DbaseLayout& layout);

// Where field number `index` (in descriptor order) has its descriptor in the file.
uint64_t descriptorOffset(const DbaseLayout& layout, size_t index);

// Fills in what the table keeps in a record about to be written: for a new record every
// autoincrement field takes its next value; on every change the modification times and row
// versions are stamped. The counters in the descriptors are read as `change` leaves them
// and written back through it. Throws EDatabaseError when a counter has run out.
void keepAutoFields(const DbaseLayout& layout, io::RandomRWFile& file, io::Journal::Change& change,
                    uint8_t* rec, bool appending);

// A deletion is a change of the record too: the modification times and row versions of the
// record at `recordOffset` are stamped (the deletion mark itself is the caller's).
void stampDeletion(const DbaseLayout& layout, io::RandomRWFile& file, io::Journal::Change& change,
                   uint64_t recordOffset);

// The local time now as the modification time field holds it: Julian day number and
// milliseconds since midnight.
void localStamp(uint32_t& julianDay, uint32_t& msOfDay);

}  // namespace torvek::dbase
