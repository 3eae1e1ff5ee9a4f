/*
 * Copies a list of tables and folders into one target and tells what became of each. exportTables
 * settles the kind of target, lists the paths, opens one sink and gives each table a name no
 * earlier one took; exportTable then plans the table and pushes its records through that sink.
 * Once open, the sink sees beginTable, the records and commitTable for a table, or rollbackTable
 * after a throw, and finish or abandon at the end. A Misfit changes the plan and starts the table
 * again, a cancel stops the run, and other exceptions end in that table's report.
 */
#include "tools/export/Export.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "engine/codepage/CodePage.h"
#include "tools/export/RecordText.h"
#include "tools/export/Sink.h"
#include "xlat/dos861.h"

namespace torvek::exporter {

namespace {

namespace fs = std::filesystem;

// Going through u8string makes the path take the bytes as UTF-8 on every platform; a plain
// std::string would be read in the system's narrow encoding, which on Windows need not be UTF-8.
fs::path localPath(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Path(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// Folds ASCII letters only, whatever the locale. Bytes from 0x80 up stay as they are, so a UTF-8
// sequence is never broken, but accented capitals keep their case.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The tail must be given in lower case, as only the end of s is folded: "Stock.DB" has 8
// characters, so its last 3 become ".db" and match. The size test comes first because the
// subtraction would wrap for a shorter s.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && lower(s.substr(s.size() - tail.size())) == tail;
}

// The tables of a folder: Paradox (.db) and dBASE (.dbf) tables, and text tables (.txt)
// with their schema (.sch) beside them; in name order.
void tablesIn(const fs::path& folder, bool recursive, std::vector<std::string>& out) {
    // The directory iterator promises no order, so both lists are gathered first and sorted below.
    // A folder's own tables come before those of its subfolders.
    std::vector<fs::path> files, folders;
    // Throws when the folder cannot be read. The exception passes up through the recursive calls
    // to exportTables, while the paths already added to out stay there and are still exported.
    for (const auto& e : fs::directory_iterator(folder)) {
        std::error_code ec;
        if (e.is_directory(ec)) {
            folders.push_back(e.path());
            continue;
        }
        if (!e.is_regular_file(ec)) continue;
        const std::string ext = lower(utf8Path(e.path().extension()));
        if (ext == ".db" || ext == ".dbf") {
            files.push_back(e.path());
        } else if (ext == ".txt") {
            // A copy, because replace_extension changes the path it is called on: the second turn
            // puts .SCH where the first put .sch. Both are tried for file systems that tell case
            // apart.
            fs::path sch = e.path();
            bool found = false;
            for (const char* x : {".sch", ".SCH"})
                found |= fs::exists(sch.replace_extension(x), ec);
            if (found) files.push_back(e.path());
        }
    }
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    for (const auto& f : files) out.push_back(utf8Path(f));
    if (recursive)
        for (const auto& f : folders) tablesIn(f, true, out);
}

// Not derived from std::exception, so a handler for that type cannot take a cancel for a table's
// failure.
struct Cancelled {};

// Relaxed order is enough, since the flag guards no other data. With no flag given the export
// cannot be cancelled.
bool cancelled(const ExportOptions& o) {
    return o.cancel && o.cancel->load(std::memory_order_relaxed);
}

// A target this build has no library for.
[[noreturn, maybe_unused]] void unsupported(const char* what) {
    // Thrown inside makeSink, so exportTables turns it into the report's error before any table is
    // read.
    throw std::runtime_error(std::string("this build of torvek-cli cannot write ") + what);
}

// Null comes back only for an unknown kind, which exportTables has turned away before it calls
// this.
std::unique_ptr<Sink> makeSink(TargetKind kind, const ExportOptions& o) {
    switch (kind) {
        case TargetKind::Sqlite:
#ifdef TORVEK_EXPORT_SQLITE3
            return pipelined(makeSqliteSink(o));
#else
            unsupported("SQLite databases");
#endif
        case TargetKind::Postgres:
#ifdef TORVEK_EXPORT_LIBPQ
            // Not on a thread of its own: the server takes the second core.
            return makePostgresSink(o);
#else
            unsupported("to PostgreSQL servers");
#endif
        case TargetKind::PostgresScript: return makePostgresScriptSink(o);
        case TargetKind::Xlsx:
#ifdef TORVEK_EXPORT_XLSXWRITER
            return pipelined(makeXlsxSink(o));
#else
            unsupported("Excel workbooks");
#endif
        case TargetKind::Folder: return makeFolderSink(o);
        case TargetKind::Unknown: break;
    }
    return nullptr;
}

// Widens the plan as a misfit asks; the note says what changed.
std::string widen(TablePlan& plan, const Misfit& m) {
    // The two column fixes index the plan with m.column, so they need a real column; the other two
    // ignore it, and a sink may pass -1 with them.
    switch (m.fix) {
        case Misfit::Fix::WidenDecimal:
            plan.columns[m.column].precision = 0;
            plan.columns[m.column].scale = 0;
            return std::string(m.what()) + ": " + plan.columns[m.column].name +
                   " written as a decimal of any size";
        case Misfit::Fix::AsText:
            plan.columns[m.column].type = ColumnType::Text;
            return std::string(m.what()) + ": " + plan.columns[m.column].name + " written as text";
        case Misfit::Fix::DropKey:
            plan.keyFields = 0;
            return std::string(m.what()) + ": written without a primary key";
        case Misfit::Fix::DropIdentity:
            // The plan's index and the column's own flag both say which column numbers itself, so
            // they are cleared together; -1 means there is none.
            if (plan.identity >= 0) plan.columns[plan.identity].autoIncrement = false;
            plan.identity = -1;
            return std::string(m.what()) +
                   ": written as a plain integer, not numbered by the target";
    }
    return m.what();
}

// Reads one table and writes it through the sink; a misfit widens the plan and writes the
// table again. Throws what stops the table (the report says it).
// A cell read straight from the record's bytes, as dump reads the field; false leaves it
// to the field's value.
bool rawCell(TTable& t, int field, RawWay way, const ByteText* byteText, Cell& c) {
    // On false the caller reads the same cell through cellOf, so a refusal here loses no value.
    if (way == RawWay::Value) return false;
    const uint8_t* rec = t.ActiveBuffer();
    if (way == RawWay::Text) {
        const std::string_view bytes = t.File()->rawText(rec, field);
        c.kind = bytes.empty() ? Cell::Kind::Null : Cell::Kind::Text;
        // The cell is reused from record to record and append only adds to the string, so the old
        // text has to go first. byteText is not null here: exportTable makes one as soon as any
        // field is read as Text.
        c.s.clear();
        byteText->append(c.s, bytes);
        return true;
    }
    const FieldDef& d = t.Fields(field)->Def();
    const char* p = reinterpret_cast<const char*>(rec + d.offset);
    bool blank = false;
    switch (way) {
        case RawWay::Number: {
            std::string_view text;
            // The text is a local view, so when the bytes are no plain number the cell is still
            // untouched as the field's value takes over.
            if (!rawNumber(p, static_cast<uint32_t>(d.width), text, blank)) return false;
            c.kind = blank ? Cell::Kind::Null : Cell::Kind::Decimal;
            // The digits are copied as text, so no precision is lost on the way through a binary
            // floating-point number.
            c.s.assign(text);
            return true;
        }
        case RawWay::Date:
            if (!rawDate(p, c.i, blank)) return false;
            c.kind = blank ? Cell::Kind::Null : Cell::Kind::Date;
            return true;
        case RawWay::Logical:
            rawLogical(p, c.i, blank);
            c.kind = blank ? Cell::Kind::Null : Cell::Kind::Bool;
            return true;
        default: return false;
    }
}

// The plan is made once and then tried in a loop. Each misfit rolls the sink back, alters the plan
// and starts from the first record with an empty note list and a count of zero, so r gets the
// sink's notes from the committed attempt only, besides the planning and widening notes.
void exportTable(const std::string& path, const std::string& name, size_t index, size_t count,
                 Sink& sink, const ExportOptions& o, const Char_Xlat* letters, TableReport& r) {
    TTable t("torvek-cli");
    // A copy, because the filter may be rewritten for this table while the caller's options serve
    // the next ones unchanged.
    ReadOptions ro = o.read;
    ro.readOnly = true;
    // The letters are repaired only as values leave the table, so the filter is put through the
    // store table to match what the records hold.
    if (letters && !ro.filter.empty())
        ro.filter = toUtf8(Dos861StoreTable().xlate_str(fromUtf8(ro.filter)));
    prepareTable(t, path, ro);
    t.Open();
    t.SettleRecordCount();
    for (const auto& n : t.Info().notes) r.notes.push_back(n);
    std::vector<std::string> planNotes;
    TablePlan plan = planTable(t, name, letters, planNotes);
    for (auto& n : planNotes) r.notes.push_back(std::move(n));
    // A negative count would turn into a huge unsigned number, so it is raised to 0 before the
    // cast.
    const uint64_t total = static_cast<uint64_t>(std::max<int64_t>(t.RecordCount(), 0));
    Progress progress;
    progress.table = index;
    progress.tables = count;
    progress.name = name;
    progress.total = total;
    // Fields read from the record's bytes as dump reads them (text of a single-byte code
    // page, a dBASE table's plain numbers, dates and logicals); the rest through their values.
    std::vector<RawWay> ways;
    bool anyText = false;
    for (int i = 0; i < t.FieldCount(); ++i) {
        // One index serves for the field, its way, its plan column and its cell; the record loop
        // relies on the four staying in step.
        ways.push_back(rawWayOf(t, i));
        anyText |= ways.back() == RawWay::Text;
    }
    std::unique_ptr<ByteText> byteText;
    if (anyText) byteText = std::make_unique<ByteText>(t.File()->codePage(), letters);
    // A misfit widens one column or drops the key: a table is tried at most this often.
    const size_t attempts = plan.columns.size() + 3;
    for (size_t attempt = 0;; ++attempt) {
        std::vector<std::string> notes;
        uint64_t written = 0;
        try {
            // Inside the try because a sink can fail with the table half begun, for example after
            // opening a transaction, and then needs rollbackTable.
            sink.beginTable(plan, t, total, notes);
            std::vector<Cell> cells(plan.columns.size());
            // A sink that answers false reads the table's current record itself, so filling the
            // cells would be wasted work.
            const bool wantsCells = sink.wantsCells();
            if (o.progress) o.progress(progress);
            t.ForEachInView([&] {
                if (cancelled(o)) throw Cancelled{};
                if (wantsCells)
                    for (size_t i = 0; i < cells.size(); ++i)
                        if (!rawCell(t, static_cast<int>(i), ways[i], byteText.get(), cells[i]))
                            cellOf(t.Fields(static_cast<int>(i))->AsValue(), letters, cells[i]);
                // The sink may keep this vector and hand back one with an older record's contents,
                // so every cell has to be set again for the next record.
                sink.takeRecord(cells);
                ++written;
                if (o.progress && written % 4096 == 0) {
                    progress.records = written;
                    o.progress(progress);
                }
                return true;
            });
            // Also inside the try: a misfit may show only now, such as a duplicate key that the
            // server finds when the load ends, or a failure in the last batch of a pipelined sink.
            sink.commitTable(notes);
        } catch (const Misfit& m) {
            sink.rollbackTable();
            // With 4 columns attempts is 7: misfits in attempts 0 to 5 start the table again, and
            // one in attempt 6 is thrown on as the table's failure.
            if (attempt + 1 >= attempts) throw;
            r.notes.push_back(widen(plan, m));
            continue;
        } catch (...) {
            // Takes in Cancelled and Refused as well: the sink is freed of the table first, then
            // exportTables decides what the report says.
            sink.rollbackTable();
            throw;
        }
        for (auto& n : notes) r.notes.push_back(std::move(n));
        r.records = written;
        r.status = TableReport::Status::Written;
        progress.records = written;
        if (o.progress) o.progress(progress);
        return;
    }
}

// Searching from position 0 backwards tests the start only, so the same words further inside a
// message stay.
std::string withoutPrefix(const std::string& msg) {
    const std::string prefix = "torvek-cli: ";
    return msg.rfind(prefix, 0) == 0 ? msg.substr(prefix.size()) : msg;
}

}  // namespace

// A report with no tables and no error counts as complete, as for an empty folder.
bool Report::allWritten() const {
    if (!error.empty() || cancelled) return false;
    for (const auto& t : tables)
        if (t.status != TableReport::Status::Written) return false;
    return true;
}

// The order decides. A server address wins over everything, then any format makes the target a
// folder, even one called out.sql, and only then does the ending count.
TargetKind targetKind(const std::string& target, const std::string& format) {
    if (target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0)
        return TargetKind::Postgres;
    if (!format.empty()) return TargetKind::Folder;
    if (endsWith(target, ".sqlite") || endsWith(target, ".sqlite3") || endsWith(target, ".db"))
        return TargetKind::Sqlite;
    if (endsWith(target, ".sql")) return TargetKind::PostgresScript;
    if (endsWith(target, ".xlsx")) return TargetKind::Xlsx;
    return TargetKind::Unknown;
}

Report exportTables(const ExportOptions& o) {
    Report report;
    report.target = o.target;
    const TargetKind kind = targetKind(o.target, o.format);
    if (kind == TargetKind::Unknown) {
        report.error = "cannot tell what " + o.target +
                       " is: name a .sqlite, .db, .sql or .xlsx file, a postgresql:// address, "
                       "or a folder with --format csv|jsonl";
        return report;
    }
    // Checked before anything is listed or opened, so a mistyped format leaves the disk untouched.
    if (kind == TargetKind::Folder && o.format != "csv" && o.format != "jsonl") {
        report.error = "unknown format '" + o.format + "' (csv or jsonl)";
        return report;
    }
    // The tables, in the order given; a folder's in name order.
    std::vector<std::string> paths;
    for (const auto& s : o.sources) {
        std::error_code ec;
        const fs::path p = localPath(s);
        if (fs::is_directory(p, ec)) {
            try {
                tablesIn(p, o.recursive, paths);
            } catch (const std::exception& e) {
                TableReport r;
                r.source = s;
                r.status = TableReport::Status::Skipped;
                r.error = std::string("cannot list the folder: ") + e.what();
                report.tables.push_back(std::move(r));
            }
        } else {
            // A path that does not exist lands here too; the loop over the tables reports it in
            // its turn.
            paths.push_back(s);
        }
    }
    std::unique_ptr<Sink> sink;
    try {
        sink = makeSink(kind, o);
        sink->open();
    } catch (const std::exception& e) {
        report.error = withoutPrefix(e.what());
        return report;
    }
    const Char_Xlat* letters = o.dos861 ? &Dos861DisplayTable() : nullptr;
    std::map<std::string, std::string> takenBy;  // name (lower case when case is ignored) -> source
    for (size_t i = 0; i < paths.size(); ++i) {
        TableReport r;
        r.source = paths[i];
        std::error_code ec;
        if (!fs::is_regular_file(localPath(paths[i]), ec)) {
            r.status = TableReport::Status::Skipped;
            r.error = "no such table or folder";
            report.tables.push_back(std::move(r));
            continue;
        }
        // The name: the file's without its extension, fitted to the target and made unique.
        std::string name = sink->fitName(utf8Path(localPath(paths[i]).stem()), r.notes);
        // Names are compared as the target compares them: where case is ignored, Orders and orders
        // share one key and the second must be renamed.
        auto key = [&](const std::string& n) { return sink->namesIgnoreCase() ? lower(n) : n; };
        if (takenBy.count(key(name))) {
            std::string candidate;
            // With orders taken, orders_2 is tried, then orders_3, always built from the first
            // name. Each candidate is fitted again, as the suffix may go past what the target
            // allows.
            for (int n = 2;; ++n) {
                candidate = sink->fitName(name + "_" + std::to_string(n), r.notes);
                if (!takenBy.count(key(candidate))) break;
            }
            r.notes.push_back("named " + candidate + ": " + name + " is " + takenBy[key(name)] +
                              " in this export");
            name = candidate;
        }
        // Taken before the export and kept even if it fails, so the names of later tables do not
        // depend on how this one went.
        takenBy[key(name)] = paths[i];
        r.name = name;
        try {
            exportTable(paths[i], name, i, paths.size(), *sink, o, letters, r);
        } catch (const Cancelled&) {
            // Tables not yet reached get no entry in the report. The sink is abandoned and finish
            // is not called.
            r.status = TableReport::Status::Failed;
            r.error = "cancelled";
            report.tables.push_back(std::move(r));
            report.cancelled = true;
            sink->abandon();
            return report;
        } catch (const Refused& e) {
            r.status = TableReport::Status::Skipped;
            r.error = e.what();
        } catch (const EAbort&) {
            r.status = TableReport::Status::Failed;
            r.error = "operation aborted";
        } catch (const std::exception& e) {
            r.status = TableReport::Status::Failed;
            r.error = withoutPrefix(e.what());
        }
        report.tables.push_back(std::move(r));
    }
    try {
        // Called even when no table was written. If it fails, the target as a whole is in doubt,
        // so tables counted as written are turned into failures.
        sink->finish();
    } catch (const std::exception& e) {
        report.error = withoutPrefix(e.what());
        for (auto& t : report.tables)
            if (t.status == TableReport::Status::Written) {
                t.status = TableReport::Status::Failed;
                t.error = "the target could not be finished";
            }
    }
    return report;
}

std::string reportJson(const Report& report) {
    // Written by hand, with each text value passed through jsonString. The error keys appear only
    // when there is an error, and a table that got no name has null there.
    std::string out = "{\"target\":" + jsonString(report.target);
    out += ",\"complete\":";
    out += report.allWritten() ? "true" : "false";
    out += ",\"cancelled\":";
    out += report.cancelled ? "true" : "false";
    if (!report.error.empty()) out += ",\"error\":" + jsonString(report.error);
    auto list = [](const std::vector<std::string>& v) {
        std::string s = "[";
        for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + jsonString(v[i]);
        return s + "]";
    };
    out += ",\"notes\":" + list(report.notes);
    out += ",\"tables\":[";
    for (size_t i = 0; i < report.tables.size(); ++i) {
        const TableReport& t = report.tables[i];
        if (i) out += ",";
        out += "\n {\"source\":" + jsonString(t.source);
        out += ",\"name\":" + (t.name.empty() ? std::string("null") : jsonString(t.name));
        out += ",\"status\":";
        out += t.status == TableReport::Status::Written   ? "\"written\""
               : t.status == TableReport::Status::Skipped ? "\"skipped\""
                                                          : "\"failed\"";
        out += ",\"records\":" + std::to_string(t.records);
        if (!t.error.empty()) out += ",\"error\":" + jsonString(t.error);
        out += ",\"notes\":" + list(t.notes) + "}";
    }
    return out + "\n]}\n";
}

// The closing line counts the report's entries, so a missing file or an unreadable folder counts
// too: two written and one skipped give "2 of 3 tables written".
std::string reportText(const Report& report) {
    std::string out;
    size_t written = 0;
    for (const auto& t : report.tables) {
        std::string line = t.source;
        if (!t.name.empty()) line += " -> " + t.name;
        switch (t.status) {
            case TableReport::Status::Written:
                ++written;
                line += ": " + std::to_string(t.records) + " records";
                break;
            case TableReport::Status::Skipped: line += ": skipped: " + t.error; break;
            case TableReport::Status::Failed: line += ": failed: " + t.error; break;
        }
        out += line + "\n";
        for (const auto& n : t.notes) out += "  note: " + n + "\n";
    }
    for (const auto& n : report.notes) out += "note: " + n + "\n";
    if (!report.error.empty()) out += "error: " + report.error + "\n";
    if (report.cancelled) out += "cancelled\n";
    out += std::to_string(written) + " of " + std::to_string(report.tables.size()) +
           " tables written to " + report.target + "\n";
    return out;
}

}  // namespace torvek::exporter
