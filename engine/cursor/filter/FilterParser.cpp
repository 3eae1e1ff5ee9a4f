/*
 * Turns filter text such as "a = 1 and (b > 2 or c = 'x')" into a tree of FilterNode by recursive
 * descent. parseOr calls parseAnd, which calls parsePrimary, and that either goes back to parseOr
 * for a parenthesis or reads one field, operator and value. The methods share one read position
 * over the text, and each leaves it just past what it consumed. A syntax error ends the parse with
 * an EDatabaseError.
 */
#include <cctype>

#include "engine/codepage/CodePage.h"
#include "engine/cursor/filter/Filter.h"
#include "engine/table/Errors.h"

namespace torvek {

namespace {

// Good for one parse: the position and both counters start at zero and are never reset. The text
// is held as a view, so the caller's buffer must outlive the object.
class Parser {
  public:
    explicit Parser(std::u16string_view text) : s_(text) {}

    std::unique_ptr<FilterNode> parse() {
        skipSpace();
        // Empty or blank text is not an error but gives a null tree, which callers have to expect.
        if (pos_ == s_.size()) return nullptr;
        auto node = parseOr();
        skipSpace();
        // parseOr stops at the first thing it cannot continue with, so leftovers show up here. In
        // "a=1)" the value ends before the ")", no keyword follows, and the ")" is reported.
        if (pos_ != s_.size()) fail("unexpected text \"" + toUtf8(s_.substr(pos_)) + "\"");
        return node;
    }

  private:
    // The parser and the compiled filter recurse once per level of parentheses and once per
    // condition of a chain of "and"/"or"; these bounds keep that far inside any thread's stack.
    static constexpr int kMaxNesting = 64;
    static constexpr int kMaxConditions = 1024;

    [[noreturn]] void fail(const std::string& what) const {
        throw EDatabaseError("Filter expression incorrectly formed: " + what);
    }

    void skipSpace() {
        while (pos_ < s_.size() &&
               (s_[pos_] == u' ' || s_[pos_] == u'\t' || s_[pos_] == u'\r' || s_[pos_] == u'\n'))
            ++pos_;
    }

    // Matches a keyword (any case) followed by a non-letter.
    bool keyword(std::u16string_view kw) {
        skipSpace();
        if (s_.size() - pos_ < kw.size()) return false;
        for (size_t i = 0; i < kw.size(); ++i) {
            char16_t c = s_[pos_ + i];
            // Only the text is folded, and only its ASCII letters, so kw must be passed in lower
            // case.
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
            if (c != kw[i]) return false;
        }
        size_t after = pos_ + kw.size();
        if (after < s_.size()) {
            char16_t c = s_[after];
            // Digits, "_" and non-ASCII characters also continue a word: "or" is not found in
            // "order" or "or_1", but is found in "or(".
            if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                c == u'_' || c > 0x7F)
                return false;
        }
        pos_ = after;
        return true;
    }

    // "or" binds looser than "and" because its operands are whole "and" chains: "a=1 or b=2 and
    // c=3" becomes Or(a, And(b, c)).
    std::unique_ptr<FilterNode> parseOr() {
        auto left = parseAnd();
        while (keyword(u"or")) {
            auto node = std::make_unique<FilterNode>();
            node->kind = FilterNode::Or;
            node->left = std::move(left);
            node->right = parseAnd();
            left = std::move(node);
        }
        return left;
    }

    std::unique_ptr<FilterNode> parseAnd() {
        auto left = parsePrimary();
        while (keyword(u"and")) {
            auto node = std::make_unique<FilterNode>();
            node->kind = FilterNode::And;
            // The tree so far becomes the left child, so chains lean left: three conditions give
            // And(And(a, b), c), and depth grows with chain length.
            node->left = std::move(left);
            node->right = parsePrimary();
            left = std::move(node);
        }
        return left;
    }

    std::unique_ptr<FilterNode> parsePrimary() {
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == u'(') {
            // Tested before descending: 64 open parentheses pass and the 65th fails.
            if (nesting_ == kMaxNesting)
                fail("parentheses are nested more than " + std::to_string(kMaxNesting) +
                     " levels deep");
            ++pos_;
            ++nesting_;
            auto inner = parseOr();
            --nesting_;
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != u')') fail("missing \")\"");
            ++pos_;
            return inner;
        }
        // Counts over the whole text, not per chain or parenthesis; the 1024th condition passes
        // and the 1025th fails.
        if (++conditions_ > kMaxConditions)
            fail("it holds more than " + std::to_string(kMaxConditions) + " conditions");
        return parseCondition();
    }

    std::unique_ptr<FilterNode> parseCondition() {
        auto node = std::make_unique<FilterNode>();
        node->field = parseFieldName();
        node->op = parseOp(node->field);
        node->value = parseValue(node->field);
        return node;
    }

    std::u16string parseFieldName() {
        skipSpace();
        if (pos_ >= s_.size()) fail("a field name is missing at the end");
        if (s_[pos_] == u'[') {
            // Everything up to the first "]" is the name, blanks included, so a bracketed name
            // cannot itself contain "]".
            size_t close = s_.find(u']', pos_ + 1);
            if (close == std::u16string_view::npos) fail("missing \"]\" after a field name");
            std::u16string name(s_.substr(pos_ + 1, close - pos_ - 1));
            if (name.empty()) fail("empty field name \"[]\"");
            pos_ = close + 1;
            return name;
        }
        size_t start = pos_;
        while (pos_ < s_.size()) {
            char16_t c = s_[pos_];
            bool word = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                        (c >= u'0' && c <= u'9') || c == u'_' || c > 0x7F;
            if (!word) break;
            ++pos_;
        }
        if (pos_ == start) fail("expected a field name at \"" + toUtf8(s_.substr(start)) + "\"");
        return std::u16string(s_.substr(start, pos_ - start));
    }

    CompareOp parseOp(const std::u16string& field) {
        skipSpace();
        auto rest = s_.substr(pos_);
        auto take = [&](std::u16string_view op, CompareOp v) {
            if (rest.substr(0, op.size()) == op) {
                pos_ += op.size();
                return true;
            }
            return false;
        };
        CompareOp op;
        // Two-character operators must be tried before their one-character prefixes. If "<" came
        // first, "a<=5" would be read as "<" with the value "=5".
        if (take(u"<>", CompareOp::Ne))
            op = CompareOp::Ne;
        else if (take(u"!=", CompareOp::Ne))
            op = CompareOp::Ne;
        else if (take(u"<=", CompareOp::Le))
            op = CompareOp::Le;
        else if (take(u">=", CompareOp::Ge))
            op = CompareOp::Ge;
        else if (take(u"=", CompareOp::Eq))
            op = CompareOp::Eq;
        else if (take(u"<", CompareOp::Lt))
            op = CompareOp::Lt;
        else if (take(u">", CompareOp::Gt))
            op = CompareOp::Gt;
        else
            fail("expected a comparison (=, <>, <, <=, >, >=) after [" + toUtf8(field) + "]");
        return op;
    }

    std::u16string parseValue(const std::u16string& field) {
        skipSpace();
        if (pos_ >= s_.size()) fail("a value is missing after [" + toUtf8(field) + "]");
        if (s_[pos_] == u'\'' || s_[pos_] == u'"') {
            // Only the opening kind of quote ends the value, and the other kind is ordinary text
            // inside it. 'O''Brien' yields O'Brien.
            char16_t q = s_[pos_];
            std::u16string v;
            size_t i = pos_ + 1;
            for (;;) {
                if (i >= s_.size())
                    fail("the value for [" + toUtf8(field) + "] has no closing quote");
                if (s_[i] == q) {
                    // A doubled quote stands for the quote itself.
                    if (i + 1 < s_.size() && s_[i + 1] == q) {
                        v.push_back(q);
                        i += 2;
                        continue;
                    }
                    break;
                }
                v.push_back(s_[i++]);
            }
            pos_ = i + 1;
            return v;
        }
        // A bare number or word.
        size_t start = pos_;
        // Stopping at ")" leaves it for parsePrimary, so "(a=10)" gives the value 10. The result
        // is plain text as with quotes, so 10 and '10' produce the same node.
        while (pos_ < s_.size() && s_[pos_] != u' ' && s_[pos_] != u')' && s_[pos_] != u'\t')
            ++pos_;
        return std::u16string(s_.substr(start, pos_ - start));
    }

    std::u16string_view s_;
    size_t pos_ = 0;
    int nesting_ = 0;     // open parentheses around the current point
    int conditions_ = 0;  // conditions read so far
};

}  // namespace

// A fresh Parser for each call keeps the position and limits of one filter from carrying over to
// the next.
std::unique_ptr<FilterNode> parseFilter(std::u16string_view text) { return Parser(text).parse(); }

}  // namespace torvek
