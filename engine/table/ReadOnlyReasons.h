#pragma once
// Why a table cannot be changed, kept the same way by every format that can change tables:
// each reason once, in the order found, "opened read-only" before all; the table is
// read-only when there is any, and the text shown joins them all.
//
// A reason that lies in the table itself (damage, a field or index this program cannot
// keep) is also one of the table's notes, so that whatever lists the notes (info, dump,
// count, an export's report) tells it; a format that has already written a note of its own
// for it says so with addNoted. How the table was opened (read-only asked for, the file not
// writable, another program holding it) is a circumstance and is not a note.
#include <functional>
#include <string>
#include <vector>

#include "engine/io/WriteSession.h"
#include "engine/table/TableFile.h"

namespace torvek {

class ReadOnlyReasons {
  public:
    // Adds a reason after those found so far, unless it is already there.
    void add(const std::string& why) { add(why, Kind::Table); }
    // A reason a note of the format's own already explains.
    void addNoted(const std::string& why) { add(why, Kind::Noted); }
    // A reason that lies in how the table was opened, not in the table.
    void addCircumstance(const std::string& why) { add(why, Kind::Circumstance); }
    // The reasons found so far, and what they make of the table: TableInfo::readOnly and
    // readOnlyReason ("; " between reasons), and a note for each reason in the table that
    // has none yet.
    const std::vector<std::string>& all() const { return reasons_; }
    bool any() const { return !reasons_.empty(); }
    std::string text() const;
    void applyTo(TableInfo& info);

    // The one place a format takes what its write session found at open: the session's
    // notes go to `info`, and why it cannot write (the user asked for reading only, the
    // table file could not be locked or is not writable, a journal could not be played
    // back) comes first among the reasons.
    void takeSession(const io::WriteSession& session, bool readOnlyAsked, TableInfo& info);

  private:
    enum class Kind { Table, Noted, Circumstance };
    void add(const std::string& why, Kind kind);

    std::vector<std::string> reasons_;
    std::vector<bool> noted_;  // a note written for the reason, or none needed
};

// The refusal of any change, in one order for every format: the broken session's message,
// then why the table is read-only, then what the format itself refuses (`own`, asked only
// when nothing before refuses).
std::string refusalOf(const io::WriteSession& session, const TableInfo& info,
                      const std::function<std::string()>& own = {});

}  // namespace torvek
