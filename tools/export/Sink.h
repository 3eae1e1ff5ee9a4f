#pragma once
// What the export writes to: one kind of target each (SQLite, PostgreSQL or its script,
// a workbook, a folder of files). The export drives it table by table.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/export/Columns.h"
#include "tools/export/Export.h"

namespace torvek::exporter {

// A table the target will not take (it is there already and --if-exists says fail): the
// table is skipped, the others go on.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Sink {
  public:
    virtual ~Sink() = default;
    // Before the first table: connects, creates the file. Throws when the target cannot be
    // used at all.
    virtual void open() = 0;
    // The name a table gets in this target, from the one it wants (the file's name): the
    // target's own limits on names applied. The export then makes it unique.
    virtual std::string fitName(const std::string& wanted, std::vector<std::string>& notes) {
        return wanted;
    }
    // Whether two names differing only in case are the same name here.
    virtual bool namesIgnoreCase() const { return true; }
    // Starts a table: its columns created (or found, to append to). `records` is how many
    // the table holds, for targets with limits. Throws Refused to skip it.
    // `table` is the open source, for targets that write from its records directly.
    virtual void beginTable(const TablePlan& plan, TTable& table, uint64_t records,
                            std::vector<std::string>& notes) = 0;
    // Whether writeRecord wants the record's cells (else it reads the source's record).
    virtual bool wantsCells() const { return true; }
    // One record, a cell per column. May throw Misfit (Columns.h).
    virtual void writeRecord(const std::vector<Cell>& cells) = 0;
    // As writeRecord, but the sink may keep `cells` and leave in its place another vector
    // of as many cells (holding anything): the caller fills every cell again.
    virtual void takeRecord(std::vector<Cell>& cells) { writeRecord(cells); }
    // The first `count` records of `records`, in order: as writeRecord on each, which a
    // sink may do in fewer steps. The records live until this returns.
    virtual void writeRecords(const std::vector<std::vector<Cell>>& records, size_t count) {
        for (size_t i = 0; i < count; ++i) writeRecord(records[i]);
    }
    // The table is whole: stored for good (its transaction committed).
    virtual void commitTable(std::vector<std::string>& notes) = 0;
    // The table is dropped: nothing of it stays. Must not throw.
    virtual void rollbackTable() noexcept = 0;
    // After the last table: files closed and put in place. Throws when that fails.
    virtual void finish() = 0;
    // Cancelled: files this export was writing are removed. Must not throw.
    virtual void abandon() noexcept = 0;
};

std::unique_ptr<Sink> makeSqliteSink(const ExportOptions& o);
std::unique_ptr<Sink> makePostgresSink(const ExportOptions& o);
std::unique_ptr<Sink> makePostgresScriptSink(const ExportOptions& o);
std::unique_ptr<Sink> makeXlsxSink(const ExportOptions& o);
std::unique_ptr<Sink> makeFolderSink(const ExportOptions& o);

// `inner` with its records written on a thread of its own while the next are read (for
// sinks that take cells and whose library's work is as large as the reading).
std::unique_ptr<Sink> pipelined(std::unique_ptr<Sink> inner);

}  // namespace torvek::exporter
