#pragma once
// Filter expressions: conditions "[field] op 'value'" (op one of = <> < <= > >=) joined by
// "and"/"or" ("and" binds tighter; parentheses group). A parsed expression is compiled
// against one table into a predicate over raw record bytes.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/table/TableFile.h"

namespace torvek {

enum class CompareOp { Eq, Ne, Lt, Le, Gt, Ge };

struct FilterNode {
    enum Kind { Condition, And, Or } kind = Condition;
    // Condition
    std::u16string field;
    CompareOp op = CompareOp::Eq;
    std::u16string value;
    // And / Or
    std::unique_ptr<FilterNode> left, right;
};

// Parses a filter text; throws EDatabaseError naming the problem on a bad text.
// An empty (or all-blank) text gives nullptr: no filter.
std::unique_ptr<FilterNode> parseFilter(std::u16string_view text);

struct FilterFlags {
    bool caseInsensitive = false;
    bool noPartialCompare = false;
};

class CompiledFilter {
  public:
    virtual ~CompiledFilter() = default;
    virtual bool matches(const uint8_t* rec) const = 0;

    // Compiles against a table: unknown fields and values that are not of the field's type
    // throw EDatabaseError.
    static std::unique_ptr<CompiledFilter> compile(const FilterNode& root, TableFile& file,
                                                   const FilterFlags& flags);
};

// Where the stored text of `field` can be compared with `prefix` in the record itself,
// with nothing trimmed first: the field's offset when the format keeps it at a fixed place
// padded at its end and the prefix's last character is not one the padding could pass for.
// Such a prefix matches when the record's bytes at that offset are its bytes.
std::optional<uint32_t> prefixInPlace(const TableFile& file, int field, std::u16string_view prefix);
// The text of `field` in `rec` to compare with a prefix of `length` bytes: the bytes where
// it stands when prefixInPlace() gave `at`, else the stored text.
inline std::string_view textToMatch(const TableFile& file, const uint8_t* rec, int field,
                                    std::optional<uint32_t> at, size_t length) {
    return at ? std::string_view(reinterpret_cast<const char*>(rec + *at), length)
              : file.rawText(rec, field);
}

// Text comparison in the Icelandic collation (for <, <=, >, >=).
int collate(std::u16string_view a, std::u16string_view b);

}  // namespace torvek
