#pragma once
// The order a secondary index of a Paradox table gives its records: the index file (.X) is
// itself a keyed table of entries in index order, each holding the record's key and the
// number of the table block it lies in. Read in the order of its block chain and matched to
// the table's records, the entries give the table positions in index order.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/io/File.h"
#include "engine/paradox/BlockChain.h"
#include "engine/paradox/ParadoxHeader.h"
#include "engine/paradox/ParadoxSecondary.h"

namespace torvek::paradox {

// The positions of the records of the table (header `db`, records read through `chain`)
// in the order of the entries of `ix`, an index kept up to date by every change (a
// maintained index of a keyed table), whose X file is at `xPath`. Throws EDatabaseError
// naming the index file when it cannot be read or does not hold every record once.
std::vector<uint32_t> secondaryOrder(io::FileSystem& fs, const std::string& xPath,
                                     const SecondaryIndex& ix, const PxHeader& db,
                                     const BlockChain& chain);

}  // namespace torvek::paradox
