#pragma once
// The other direction of ParadoxValues: a value turned into the bytes a Paradox record
// stores for it, in the sortable encodings other programs compare and sort by.
#include <cstdint>
#include <string>

#include "engine/paradox/ParadoxHeader.h"
#include "engine/table/Value.h"

namespace torvek {
class CodePage;
}

namespace torvek::paradox {

// Stores `v` in field `f` of the record `rec` (Null: the blank encoding). `name` is the
// field's name for messages. Throws EDatabaseError when the value does not fit: too long,
// out of the type's range, a character the code page cannot hold, or the wrong kind.
// Blob fields are not handled here.
void pxStoreValue(const PxField& f, const std::string& name, const Value& v, const CodePage& cp,
                  uint8_t* rec);

// The sortable encodings, exposed for the index writer and the tests.
void pxPutSortableInt(int64_t v, uint8_t* p, size_t n);
void pxPutSortableDouble(double v, uint8_t* p);
// Fills the 17 bytes of a BCD value from decimal text ("-12.5"); false when it has more
// integer digits than the field can hold.
bool pxPutBcd(const std::u16string& text, int decimals, uint8_t* p);

}  // namespace torvek::paradox
