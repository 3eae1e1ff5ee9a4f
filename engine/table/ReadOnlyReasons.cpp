/*
 * Gathers the reasons a table cannot be changed in two parallel vectors, the texts and whether
 * each still owes a note, and copies the outcome into TableInfo. refusalOf reads that copy, so
 * reasons added later count only after another applyTo.
 */
#include "engine/table/ReadOnlyReasons.h"

#include <algorithm>

namespace torvek {

void ReadOnlyReasons::add(const std::string& why, Kind kind) {
    if (why.empty()) return;
    // A repeated reason keeps its first place and kind: added as Table and then through addNoted,
    // it still gets its note.
    if (std::find(reasons_.begin(), reasons_.end(), why) != reasons_.end()) return;
    reasons_.push_back(why);
    noted_.push_back(kind != Kind::Table);
}

std::string ReadOnlyReasons::text() const {
    std::string t;
    for (size_t i = 0; i < reasons_.size(); ++i) t += (i ? "; " : "") + reasons_[i];
    return t;
}

void ReadOnlyReasons::applyTo(TableInfo& info) {
    info.readOnly = any();
    info.readOnlyReason = text();
    for (size_t i = 0; i < reasons_.size(); ++i) {
        // Marking the reason as noted lets applyTo run again without writing the same note twice.
        if (noted_[i]) continue;
        noted_[i] = true;
        info.notes.push_back("The table opens read-only: " + reasons_[i]);
    }
}

void ReadOnlyReasons::takeSession(const io::WriteSession& session, bool readOnlyAsked,
                                  TableInfo& info) {
    for (const auto& n : session.notes()) info.notes.push_back(n);
    // add only appends, so these reasons come first only if takeSession runs before other reasons
    // are added.
    if (readOnlyAsked) addCircumstance("opened read-only");
    addCircumstance(session.lockReason());
    if (!session.writable() && !session.fs().IsWritable(session.path()))
        addCircumstance("the file is not writable");
}

std::string refusalOf(const io::WriteSession& session, const TableInfo& info,
                      const std::function<std::string()>& own) {
    if (!session.broken().empty()) return session.broken();
    if (info.readOnly)
        return info.readOnlyReason.empty() ? std::string("the table is read-only")
                                           : info.readOnlyReason;
    if (!session.writable()) return "the table is read-only";
    return own ? own() : std::string();
}

}  // namespace torvek
