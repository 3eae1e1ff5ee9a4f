// The filtered view's record set against a plain sorted list: built sparse (kept as a
// list) and dense (kept as a bitmap), then changed as the table changes under it, with
// records leaving and coming in anywhere, word and block edges included.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/cursor/RecordSet.h"

using torvek::RecordSet;

namespace {

void expectSame(const RecordSet& s, const std::vector<uint32_t>& model, uint32_t tableSize) {
    ASSERT_EQ(s.size(), model.size());
    for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(s.at(i), model[i]) << "member " << i;
    std::vector<uint32_t> walked;
    for (RecordSet::Walker w(s, 0); !w.done(); w.next()) {
        ASSERT_EQ(w.index(), walked.size());
        walked.push_back(w.pos());
    }
    EXPECT_EQ(walked, model);
    for (uint32_t pos = 0; pos <= tableSize; ++pos) {
        const auto below = std::lower_bound(model.begin(), model.end(), pos) - model.begin();
        ASSERT_EQ(s.countBefore(pos), static_cast<size_t>(below)) << "before " << pos;
        ASSERT_EQ(s.contains(pos), std::binary_search(model.begin(), model.end(), pos)) << pos;
    }
}

TEST(RecordSet, FollowsAPlainListThroughChangesInBothForms) {
    struct Case {
        uint32_t tableSize;
        int percent;  // of records passing
        bool bitmap;  // the form it should take
    } cases[] = {
        {3000, 1, false}, {3000, 60, true}, {1100, 100, true}, {64, 50, true}, {5000, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("table " + std::to_string(c.tableSize) + ", " + std::to_string(c.percent) +
                     "%");
        std::mt19937 rng(c.tableSize + static_cast<uint32_t>(c.percent));
        RecordSet::Builder b(c.tableSize);
        std::vector<uint32_t> model;
        for (uint32_t pos = 0; pos < c.tableSize; ++pos) {
            if (static_cast<int>(rng() % 100) < c.percent) {
                b.add(pos);
                model.push_back(pos);
            }
        }
        RecordSet s = b.finish(c.tableSize);
        EXPECT_EQ(s.isBitmap(), c.bitmap);
        if (s.isBitmap()) {
            EXPECT_LT(s.memoryBytes(), model.size() * 4);
        }
        uint32_t tableSize = c.tableSize;
        expectSame(s, model, tableSize);
        for (int step = 0; step < 60; ++step) {
            // Word and block edges, the ends, and anywhere.
            const uint32_t edges[] = {0, 63, 64, 511, 512, tableSize ? tableSize - 1 : 0};
            uint32_t pos = step % 3 == 0 ? edges[rng() % 6] : (tableSize ? rng() % tableSize : 0);
            if (rng() % 2 == 0 && tableSize > 0) {
                pos = std::min(pos, tableSize - 1);
                s.removeRecord(pos);
                auto it = std::lower_bound(model.begin(), model.end(), pos);
                if (it != model.end() && *it == pos) it = model.erase(it);
                for (; it != model.end(); ++it) --*it;
                --tableSize;
            } else {
                pos = std::min(pos, tableSize);  // at the end: an append
                const bool member = rng() % 2 == 0;
                s.insertRecord(pos, member);
                auto it = std::lower_bound(model.begin(), model.end(), pos);
                for (auto shift = it; shift != model.end(); ++shift) ++*shift;
                if (member) model.insert(it, pos);
                ++tableSize;
            }
            expectSame(s, model, tableSize);
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace

namespace {

// A Paradox chain may hold more records than its header said: the set grows to take them.
TEST(RecordSet, GrowsWhenTheTableHoldsMoreThanItSaid) {
    RecordSet::Builder b(100);
    std::vector<uint32_t> model;
    for (uint32_t pos = 0; pos < 1000; pos += 3) {
        b.add(pos);
        model.push_back(pos);
    }
    const RecordSet s = b.finish(1001);
    EXPECT_TRUE(s.isBitmap());
    expectSame(s, model, 1001);
}

}  // namespace
