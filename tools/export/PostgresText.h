#pragma once
// PostgreSQL's side of the export, shared by the script for psql (FILE.sql) and the
// server reached through libpq: the statements that make a table, and its records in
// COPY's text form.
#include <string>
#include <vector>

#include "tools/export/Columns.h"

namespace torvek::exporter {

// "schema"."name", or "name" without a schema.
std::string pgQualified(const std::string& schema, const std::string& name);

// PostgreSQL keeps 63 bytes of a name: a longer one is cut at a letter's end, with a note.
std::string pgFitName(const std::string& wanted, std::vector<std::string>& notes);

std::string pgCreateTable(const TablePlan& plan, const std::string& qualified, bool ifNotExists);

// COPY qualified (columns) FROM stdin
std::string pgCopyStatement(const TablePlan& plan, const std::string& qualified);

// After the records: the identity column's next value past the largest in the table.
std::string pgRestartIdentity(const TablePlan& plan, const std::string& qualified);

// Records as COPY's text form: a line each, tab between values, \N for a blank.
class PgRows {
  public:
    void start(const TablePlan& plan) {
        plan_ = &plan;
        nulTexts_ = 0;
    }
    // Appends a record's line; throws Misfit for a value the planned column cannot hold,
    // leaving `out` as it was.
    void append(std::string& out, const std::vector<Cell>& cells);
    // Notes on values that needed care (texts that held NUL characters).
    void notes(std::vector<std::string>& out) const;

  private:
    void appendLine(std::string& out, const std::vector<Cell>& cells);
    void appendText(std::string& out, const std::string& s);
    const TablePlan* plan_ = nullptr;
    uint64_t nulTexts_ = 0;
};

}  // namespace torvek::exporter
