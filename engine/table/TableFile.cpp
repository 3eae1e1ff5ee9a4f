/*
 * Supplies the defaults for a format that cannot change its tables, recall deleted records or
 * order by an index: each operation throws EDatabaseError, with the text of the matching refusal
 * where there is one.
 */
#include "engine/table/TableFile.h"

#include "engine/table/Errors.h"

namespace torvek {

std::string TableFile::writeRefusal() const {
    return "changing " + info().format + " tables is not supported yet";
}

namespace {
// The call is virtual, so a format whose writeRefusal returns empty must override the change
// methods too, or they throw an empty message.
[[noreturn]] void cannotChange(const TableFile& t) { throw EDatabaseError(t.writeRefusal()); }
}  // namespace

void TableFile::blankRecord(RecordEdit&) const { cannotChange(*this); }
void TableFile::setValue(RecordEdit&, int, const Value&) { cannotChange(*this); }
uint32_t TableFile::update(uint32_t, const RecordEdit&) { cannotChange(*this); }
uint32_t TableFile::insert(uint32_t, const RecordEdit&) { cannotChange(*this); }
uint32_t TableFile::append(const RecordEdit&) { cannotChange(*this); }
void TableFile::remove(uint32_t) { cannotChange(*this); }

std::string TableFile::recallRefusal(uint32_t) const {
    return info().format + " tables have no records marked deleted";
}

void TableFile::recall(uint32_t pos) { throw EDatabaseError(recallRefusal(pos)); }

std::vector<uint32_t> TableFile::indexOrder(const std::string& name) {
    throw EDatabaseError("the table has no index called '" + name + "'");
}

}  // namespace torvek
