#pragma once
// The export: tables (or folders of them) copied into SQLite, PostgreSQL (a server or a
// script for psql), an Excel workbook, or a folder of CSV or JSON-lines files. No Qt: the
// window can run it on a worker thread, following it with `progress` and stopping it with
// `cancel`.
//
// Each table is read once through the cursor (TTable) in view order, its values mapped to
// the target's types (Columns.h), and written in one transaction where the target has
// them; a table that fails leaves nothing behind and does not stop the others. What
// happened is told in a Report.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/export/TableReading.h"

namespace torvek::exporter {

enum class IfExists { Fail, Replace, Append };

struct Progress {
    size_t table = 0, tables = 0;  // the table being written (from 0) of how many
    std::string name;              // its name in the target
    uint64_t records = 0;          // records written so far
    uint64_t total = 0;            // records the table holds (its view, with the filter)
};

struct ExportOptions {
    std::vector<std::string> sources;  // tables and folders (UTF-8 paths)
    bool recursive = false;            // folders: their subfolders too
    // FILE.sqlite / .sqlite3 / .db, postgresql://..., FILE.sql, FILE.xlsx, or a folder
    // (with `format`).
    std::string target;
    std::string format;  // a folder target: "csv" or "jsonl"
    std::string schema;  // PostgreSQL: the schema the tables go to (empty: the default)
    IfExists ifExists = IfExists::Fail;
    bool dos861 = false;  // the ten DOS 861 letters repaired in text and names
    ReadOptions read;     // code page, filter, passwords
    // Told at the start and end of each table and every few thousand records.
    std::function<void(const Progress&)> progress;
    // Set from any thread to stop: the table being written is rolled back (a file being
    // written is removed) and the report says so.
    const std::atomic<bool>* cancel = nullptr;
};

struct TableReport {
    std::string source;  // the table's path
    std::string name;    // its name in the target; empty when it got none
    enum class Status { Written, Failed, Skipped } status = Status::Failed;
    uint64_t records = 0;            // records written
    std::string error;               // why it failed or was skipped
    std::vector<std::string> notes;  // damage worked around, values that needed care
};

struct Report {
    std::string target;
    std::vector<TableReport> tables;
    std::vector<std::string> notes;  // about the export as a whole
    std::string error;               // the target could not be used at all
    bool cancelled = false;
    bool allWritten() const;
};

// What kind of target a TARGET argument names, by its form.
enum class TargetKind { Sqlite, Postgres, PostgresScript, Xlsx, Folder, Unknown };
TargetKind targetKind(const std::string& target, const std::string& format);

// Runs the export. Never throws for a table's or the target's failure: the report says it.
Report exportTables(const ExportOptions& options);

// The report as JSON (for --report FILE) and as lines for standard error.
std::string reportJson(const Report& report);
std::string reportText(const Report& report);

}  // namespace torvek::exporter
