// The key order of every keyed Paradox table and maintained secondary index in the corpus
// agrees with the order their records are stored in: the stored order is the truth, written
// by the programs that made the files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "engine/codepage/CodePage.h"
#include "engine/formats/OpenTable.h"
#include "engine/io/Path.h"
#include "engine/paradox/KeyOrder.h"
#include "engine/paradox/ParadoxHeader.h"
#include "tests/engine/support/paradox_secondary_support.h"

using pxsecondary::chainRecords;
using pxsecondary::rawHeader;
using pxwrite::fileBytes;
using pxwrite::le16At;

namespace {

struct Tally {
    int files = 0, pairs = 0, textPairs = 0;
};

// Checks the stored order of a keyed file (`bytes`: a .DB or an .X) whose first `keyFields`
// fields form its key, `down` telling the descending ones; returns the adjacent pairs.
void expectStoredOrder(const std::string& name, const std::vector<uint8_t>& bytes, int keyFields,
                       const std::vector<bool>& down, const torvek::CodePage& cp, Tally& tally) {
    SCOPED_TRACE(name);
    const auto h = rawHeader(bytes);
    torvek::paradox::PxHeader px;
    px.version = bytes.at(0x39);
    px.sortOrder = bytes.at(0x29);
    px.sortOrderName = h.driver;
    std::vector<torvek::paradox::KeyField> fields;
    bool text = false;
    for (int j = 0; j < keyFields; ++j) {
        fields.push_back({h.fields[j].first,
                          int(pxsecondary::widthOf(h.fields[j].first, h.fields[j].second)),
                          int(h.offsets[j]), j < int(down.size()) && down[j]});
        text |= h.fields[j].first == 0x01;
    }
    const torvek::paradox::KeyOrder order(fields, px, cp);
    const auto recs = chainRecords(bytes);
    for (size_t i = 1; i < recs.size(); ++i) {
        // Every order the driver may have must agree with the file.
        EXPECT_TRUE(order.surelyBefore(recs[i - 1].first.data(), recs[i].first.data()))
            << "records " << i - 1 << " and " << i;
        ++tally.pairs;
        tally.textPairs += text;
    }
    ++tally.files;
}

}  // namespace

TEST(ParadoxKeyOrder, AgreesWithTheStoredOrderOfEveryKeyedTableAndIndex) {
    namespace fs = std::filesystem;
    std::map<std::string, Tally> byDriver;
    for (const auto& e :
         fs::recursive_directory_iterator(std::string(TORVEK_TABLES_DIR) + "/paradox")) {
        const std::string ext = torvek::io::upperAscii(e.path().extension().string());
        if (ext != ".DB") continue;
        const auto db = fileBytes(e.path().string());
        if (db.size() < 0x58 || db[4] != 0 || le16At(db, 0x23) == 0) continue;
        std::unique_ptr<torvek::TableFile> t;
        try {
            t = torvek::openTableFile(e.path().string(),
                                      pxwrite::onFs(torvek::io::systemFileSystem(), true));
        } catch (const std::exception&) {
            continue;  // damaged tables of the corpus are other tests' business
        }
        if (t->info().encrypted) continue;
        const auto h = rawHeader(db);
        const std::string driver = h.driver.empty() ? "level 3" : h.driver;
        expectStoredOrder(e.path().string(), db, le16At(db, 0x23), {}, t->codePage(),
                          byDriver[driver]);
        for (const auto& x : pxsecondary::indexFilesOf(e.path().string())) {
            const auto xb = fileBytes(x);
            if (xb.size() < 0x58 || (xb[4] != 5 && xb[4] != 8) || xb[0x39] < 5) continue;
            const auto xh = rawHeader(xb);
            // Stale as found (more records than entries): not an order to learn from.
            if (le16At(xb, 6) != le16At(db, 6)) continue;
            std::vector<bool> down;
            for (int j = 0; j < xh.numFields; ++j)
                down.push_back(le16At(xb, le16At(xb, 0x66) + 0x58 + 2 * j) & 0x8000);
            // A case-insensitive index holds its text in capitals; its order is that of the
            // capitals, which is what the stored entries are.
            expectStoredOrder(x, xb, xh.keyed, down, t->codePage(), byDriver[driver]);
        }
    }
    for (const auto& [driver, n] : byDriver)
        std::printf("driver %-10s %3d files, %6d pairs of keys, %6d with text in the key\n",
                    driver.c_str(), n.files, n.pairs, n.textPairs);
    EXPECT_GE(byDriver.size(), 4u);
}
