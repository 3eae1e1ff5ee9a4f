#include "app/search/FindMatch.h"

#include "app/Dos861.h"

namespace torvek::app {

namespace {
char16_t foldAsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }
}  // namespace

FindMatch::FindMatch(std::u16string_view wanted, FindRule rule)
    : want_(wanted), wholeWord_(rule.wholeWord) {
    if (!rule.matchCase)
        for (char16_t& c : want_) c = foldAsciiLower(c);
    // Both steps go character by character, so they are one table for the characters the
    // translation knows.
    const Char_Xlat& display = Dos861DisplayTable();
    for (char16_t c = 0; c < 256; ++c) {
        char16_t m = rule.dos861 ? display.xlate_str(std::u16string(1, c)).front() : c;
        if (!rule.matchCase) m = foldAsciiLower(m);
        mapped_[c] = m;
    }
}

bool FindMatch::operator()(std::u16string_view value) const {
    const size_t length = want_.size();
    // Without "whole word" a value matches when it begins with the text.
    if (wholeWord_ ? value.size() != length : value.size() < length) return false;
    for (size_t i = 0; i < length; ++i) {
        const char16_t c = value[i] < 256 ? mapped_[value[i]] : value[i];
        if (c != want_[i]) return false;
    }
    return true;
}

}  // namespace torvek::app
