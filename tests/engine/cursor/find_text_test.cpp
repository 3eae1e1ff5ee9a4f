// FindText, the cursor's scan for the nearest record whose field text passes a test,
// against the plain walk with FindNext/FindPrior and AsString that it stands for: on a
// table of many thousand records (so that backward runs meet their boundaries), with and
// without a filter, from several starting records, in both directions.
#include <gtest/gtest.h>

#include <string>

#include "engine/cursor/TField.h"
#include "engine/cursor/TTable.h"

namespace {

const std::string kZip =
    std::string(TORVEK_TABLES_DIR) + "/paradox/paradoxdriver-areas/ZIPCODES.DB";

// The record a walk record by record would stop on; -1 when none, the cursor put back.
int64_t walk(TTable& t, int field, bool forward,
             const std::function<bool(std::u16string_view)>& m) {
    const int64_t start = t.ViewIndex();
    while (forward ? t.FindNext() : t.FindPrior())
        if (m(t.Fields(field)->AsString())) return t.ViewIndex();
    t.MoveToViewIndex(start);
    return -1;
}

struct Case {
    const char* name;
    const char16_t* filter;  // empty: none
    int field;
    std::u16string prefix;
};

class FindText : public ::testing::TestWithParam<Case> {};

TEST_P(FindText, StopsWhereTheWalkStops) {
    const Case& c = GetParam();
    TTable t("Table1");
    torvek::OpenOptions ro;
    ro.readOnly = true;
    t.SetOpenOptions(ro);
    t.SetTableName(kZip);
    t.Open();
    if (*c.filter) t.SetFilterState(c.filter, {}, true);
    const int64_t n = t.ViewCount();
    ASSERT_GT(n, 5000);
    auto match = [&](std::u16string_view v) { return v.substr(0, c.prefix.size()) == c.prefix; };
    for (int64_t start : {int64_t(0), int64_t(1), n / 3, n / 2, n - 4097, n - 2, n - 1}) {
        for (bool forward : {true, false}) {
            t.MoveToViewIndex(start);
            const int64_t expected = walk(t, c.field, forward, match);
            t.MoveToViewIndex(start);
            const bool found = t.FindText(c.field, forward, match);
            EXPECT_EQ(found, expected >= 0) << "from " << start << (forward ? " forward" : " back");
            EXPECT_EQ(t.ViewIndex(), found ? expected : start)
                << "from " << start << (forward ? " forward" : " back");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Zipcodes, FindText,
    ::testing::Values(Case{"rare_city", u"", 2, u"Pleasantv"},        // a few, far apart
                      Case{"common_state", u"", 1, u"NY"},            // runs of neighbours
                      Case{"none", u"", 2, u"Zzz"},                   // every run, no match
                      Case{"filtered", u"[State] < 'N'", 2, u"San"},  // a view with gaps
                      Case{"filtered_none", u"[State] > 'M'", 0, u"1"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
