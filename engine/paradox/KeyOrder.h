#pragma once
// The order of keys in a Paradox table (.DB, by its primary key) and in its secondary
// indexes (.Xnn/.XGn): field by field, numbers, dates, times and logicals by the bytes of
// their sortable encoding, text by the table's language driver, a descending field
// inverted.
//
// Text orders per language driver, and what they rest on (see docs/DESIGN.md, "Key order
// of text"). The counts are of the keyed tables and maintained secondary indexes of the
// test corpus whose stored order the ParadoxKeyOrder test checks every order against:
//
//   'ascii' (and level-3 code 00), 'DBWINUS0'
//       byte order of the stored bytes, case-sensitive: an ASCII order puts capitals before
//       small letters, as the name says. Confirmed on 11 'ascii' files (43,241 adjacent key
//       pairs with text in the key) and 28 'DBWINUS0' files (784 such pairs).
//   'ANSIINTL', 'intl' (and level-3 code B7)
//       a dictionary order: letters compared without case and, first, without accents;
//       then accents; then small letters before capitals; then the bytes. Case confirmed on
//       6 'ANSIINTL' files (1,100 pairs, among them a case-sensitive index of mixed-case
//       names) and 2 'intl' files (4,195 pairs); no stored key has an accented letter, so
//       two orders of accents stay candidates (below).
//   every other driver ('ANSII850': 12 files, 56 pairs; 'intl850': 1 file, 17 pairs;
//   'cyrr', 'nordan', 'nordan40', 'swedfin', 'iceland', unnamed codes)
//       not confirmed: their stored keys are in an order that byte order and the
//       dictionary orders all agree with.
//
// Where the order is not confirmed, the candidates are tried together: a new key is put
// where every candidate agrees it goes (its neighbours compare the same way under each),
// and refused where they disagree. Since the stored keys are in the true order, and the
// true order is taken to be one of the candidates, a place all of them agree on is right.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/paradox/ParadoxHeader.h"

namespace torvek {
class CodePage;
}

namespace torvek::paradox {

// One way text compares: a weight per byte on three levels (the letter, its accent, its
// case) and the bytes themselves last.
class TextCollation {
  public:
    enum class Kind {
        Bytes,       // the stored bytes
        Dictionary,  // letters without case and accent, then accent, small before capital
        DictionaryAccentsApart,  // the same, accented letters sorting by their own bytes
    };
    TextCollation(Kind kind, const CodePage& cp);
    int compare(const uint8_t* a, const uint8_t* b, size_t n) const;

  private:
    Kind kind_;
    uint16_t primary_[256];
    uint8_t accent_[256];
    uint8_t capital_[256];
};

struct KeyField {
    uint8_t type = 0;
    int width = 0;
    int offset = 0;  // in the key
    bool descending = false;
};

class KeyOrder {
  public:
    KeyOrder() = default;
    // The order of keys made of `fields` under the language driver a header names.
    KeyOrder(std::vector<KeyField> fields, const PxHeader& driverHeader, const CodePage& cp);

    // Under the first candidate (the most likely order).
    int compare(const uint8_t* a, const uint8_t* b) const { return compareBy(0, a, b); }
    // True when every candidate order puts `a` before `b`.
    bool surelyBefore(const uint8_t* a, const uint8_t* b) const;
    // One order, confirmed on real files (or no text in the key at all).
    bool confirmed() const { return candidates_.size() <= 1; }
    const std::string& driver() const { return driver_; }
    // Why a key cannot be placed: the driver and the candidates that disagree.
    std::string ambiguity() const;

  private:
    int compareBy(size_t candidate, const uint8_t* a, const uint8_t* b) const;

    std::vector<KeyField> fields_;
    std::string driver_;
    std::vector<const TextCollation*> candidates_;  // empty: the key holds no text
};

}  // namespace torvek::paradox
