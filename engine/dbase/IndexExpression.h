#pragma once
// The key and FOR expressions that the tags of dBASE, FoxPro and Clipper indexes hold,
// evaluated on a raw record of the table, and the key bytes each index format stores for
// the result.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/dbase/DbaseLayout.h"
#include "engine/dbase/IndexFile.h"

namespace torvek {
class CodePage;
}

namespace torvek::dbase {

enum class KeyKind : uint8_t { Character, Numeric, Date, Logical };

struct KeyValue {
    KeyKind kind = KeyKind::Character;
    std::string text;    // Character: bytes in the table's code page, at the expression's width
    double number = 0;   // Numeric
    int64_t julian = 0;  // Date: Julian day number (2000-01-01 = 2451545); 0 for a blank date
    bool logical = false;
    bool null = false;  // a Visual FoxPro null (a bare nullable field holding null)
};

class IndexExpression {
  public:
    // Compiles `text` against the table's fields (names in any case, `alias->field` too).
    // Throws EDatabaseError saying what it cannot evaluate (an unknown function or field,
    // a macro, a syntax error).
    IndexExpression(std::string_view text, const DbaseLayout& layout, const CodePage& cp);
    ~IndexExpression();
    IndexExpression(IndexExpression&&) noexcept;
    IndexExpression& operator=(IndexExpression&&) noexcept;

    KeyKind kind() const;
    // The width in bytes of a character result (every record gives the same width, as the
    // xBase programs require of a key); 0 for other kinds.
    size_t width() const;
    // When the whole expression is one field: its index in layout.fields, else -1. Visual
    // FoxPro stores such keys by the field's own type (integer, currency, datetime).
    int bareField() const;

    // `record` is a whole raw record, the deletion flag at byte 0.
    KeyValue evaluate(const uint8_t* record) const;
    // A FOR condition: throws EDatabaseError when the expression is not logical.
    bool holds(const uint8_t* record) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The bytes `format` stores as the key of `value` for `tag`: exactly tag.keyLength bytes.
// `expr` is the compiled key expression (its bare field decides Visual FoxPro's integer,
// currency and datetime keys). Throws EDatabaseError when the value cannot be stored as
// the tag's key type.
std::string encodeKey(IndexFormat format, const TagInfo& tag, const IndexExpression& expr,
                      const DbaseLayout& layout, const KeyValue& value);

}  // namespace torvek::dbase
