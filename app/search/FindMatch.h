#pragma once
// The comparison of find next and find previous: whether a value of the searched column
// matches the search text. It is the program's own rule, not the engine's locate: only the
// letters A to Z fold when case does not matter (Ó stays apart from ó), a value matches
// when it begins with the text unless the whole value must match, and in DOS 861 mode the
// stored value is compared in its display form.
#include <array>
#include <string>
#include <string_view>

namespace torvek::app {

struct FindRule {
    bool matchCase = false;
    bool wholeWord = false;
    bool dos861 = false;  // compare the display form of the stored value
};

class FindMatch {
  public:
    // `wanted` is the text as the user typed it (display form in DOS 861 mode).
    FindMatch(std::u16string_view wanted, FindRule rule);

    // Whether `value`, as the engine delivers it, matches.
    bool operator()(std::u16string_view value) const;

  private:
    std::u16string want_;
    bool wholeWord_;
    // What a character below 256 of the stored text becomes before the comparison: its
    // display form in DOS 861 mode, then A to Z folded unless case matters.
    std::array<char16_t, 256> mapped_;
};

}  // namespace torvek::app
