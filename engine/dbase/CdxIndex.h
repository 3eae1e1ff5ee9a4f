#pragma once
// FoxPro compound (.CDX) and compact single-tag (.IDX) index files beyond the IndexFile
// interface: what decides how a tag's keys are compressed.
//
// A compact leaf stores each key without the run of "fill" bytes it ends with (a count
// says how many), and the fill is a space for character keys and a zero byte for the
// others. The file does not say which a tag holds, so openCdx decides per tag, the first
// time the tag is used:
//   1. a key expression whose outermost function gives text (UPPER, STR, DTOS, ...) or
//      that is a string constant: character;
//   2. else a key that is not 4 or 8 bytes long (after the null prefix of a nullable
//      tag): character, as only VFP integers (4) and doubles, dates, datetimes and
//      currency (8) are binary;
//   3. else the first and the last leaf tell: a key whose stored bytes ends in a space
//      cannot have a space fill (the writer would have counted it), one ending in a zero
//      byte cannot have a zero fill; without such a key, keys that read as text (no byte
//      below 20h or FFh, first byte below 80h) in the majority mean character.
// When rule 3 finds no key with a fill count at all, the fill cannot matter for what is in
// the file, and this program writes the tag's keys whole (no fill count), which every
// reader decodes the same way. A caller that knows the key's type (it has compiled the
// key expression) says so with setCdxCharacterKeys, which overrides the rules.
#include <cstddef>
#include <cstdint>

#include "engine/dbase/IndexFile.h"

namespace torvek::dbase {

struct CdxKeyFill {
    uint8_t fill = ' ';      // the byte a trailing count stands for
    bool countsFill = true;  // false: keys are written whole (the fill was not shown)
};

// `index` must come from openCdx. Throws CorruptTable when the tag's leaves cannot be read.
CdxKeyFill cdxKeyFill(IndexFile& index, size_t tag);
void setCdxCharacterKeys(IndexFile& index, size_t tag, bool character);

// Throws CorruptTable unless tag `tag` has the shape this program keeps a tree in: the
// nodes of each level chained left to right, one root, every interior key the last key of
// its child, all leaves at one depth, entries in (key, record) order. For tests and checks.
void checkCdxTree(IndexFile& index, size_t tag, io::Journal::Change* change = nullptr);

}  // namespace torvek::dbase
