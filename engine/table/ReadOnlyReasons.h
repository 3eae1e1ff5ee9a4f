#pragma once
// Why a table cannot be changed, kept the same way by every format that can change tables:
// each reason once, in the order found, "opened read-only" before all; the table is
// read-only when there is any, and the text shown joins them all.
#include <functional>
#include <string>
#include <vector>

#include "engine/io/WriteSession.h"
#include "engine/table/TableFile.h"

namespace torvek {

class ReadOnlyReasons {
  public:
    // Adds a reason after those found so far, unless it is already there.
    void add(const std::string& why);
    // The reasons found so far, and what they make of the table: TableInfo::readOnly and
    // readOnlyReason ("; " between reasons).
    const std::vector<std::string>& all() const { return reasons_; }
    bool any() const { return !reasons_.empty(); }
    std::string text() const;
    void applyTo(TableInfo& info) const;

    // The one place a format takes what its write session found at open: the session's
    // notes go to `info`, and why it cannot write (the user asked for reading only, the
    // table file could not be locked or is not writable, a journal could not be played
    // back) comes first among the reasons.
    void takeSession(const io::WriteSession& session, bool readOnlyAsked, TableInfo& info);

  private:
    std::vector<std::string> reasons_;
};

// The refusal of any change, in one order for every format: the broken session's message,
// then why the table is read-only, then what the format itself refuses (`own`, asked only
// when nothing before refuses).
std::string refusalOf(const io::WriteSession& session, const TableInfo& info,
                      const std::function<std::string()>& own = {});

}  // namespace torvek
