// SQLite through its C library: a table per source table, each in one transaction.
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "tools/export/RecordText.h"
#include "tools/export/Sink.h"

namespace torvek::exporter {

namespace {

// The most significant digits a double keeps for every decimal: a decimal of no more
// digits reads back as itself from the double nearest to it.
constexpr int kDoubleDigits = 15;

// Counts digits from the first one that is not zero, ignoring sign and point. "0.0120" counts 2,
// and "100.00" counts 3.
int significantDigits(const std::string& s) {
    int n = 0;
    bool started = false;
    size_t end = s.size();
    // Trailing zeros are dropped only after a point. The loop stops at the point at the latest, so
    // the zeros of a whole part such as "100." still count.
    if (s.find('.') != std::string::npos)
        while (end > 0 && s[end - 1] == '0') --end;
    for (size_t i = 0; i < end; ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') continue;
        if (c != '0') started = true;
        if (started) ++n;
    }
    return n;
}

// Drives one connection through open, then for each table beginTable, its records, and commitTable
// or rollbackTable, and last finish. The insert statements live only as long as their table. A
// record that breaks the plan raises Misfit, naming the change of plan that would let it in; other
// failures are runtime errors.
class SqliteSink : public Sink {
  public:
    explicit SqliteSink(const ExportOptions& o) : o_(o) {}
    ~SqliteSink() override {
        // sqlite3_close refuses a connection that still has statements, so they go first.
        finalizeInserts();
        if (db_) sqlite3_close(db_);
    }

    void open() override {
        // One connection, used by one thread at a time: no locks inside the library.
        const int rc = sqlite3_open_v2(
            o_.target.c_str(), &db_,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        // A failed open usually still leaves a handle, from which fail() takes the message and
        // which the destructor closes.
        if (rc != SQLITE_OK) fail("cannot open " + o_.target);
        // SQLite ignores this setting inside a transaction, so it has to come before the first
        // BEGIN.
        exec("PRAGMA foreign_keys = OFF");
        // A file that is not a database fails here rather than at the first table.
        exec("SELECT count(*) FROM sqlite_master");
    }

    void beginTable(const TablePlan& plan, TTable&, uint64_t,
                    std::vector<std::string>& notes) override {
        // Checked before the transaction starts, so there is nothing to undo, and the division by
        // the number of columns below cannot meet zero.
        if (plan.columns.empty())
            throw Refused("the table has no fields: a SQLite table needs one");
        // A copy, because the records are checked against it after this call has returned.
        plan_ = plan;
        // Only createStatement sets it again, so it stays -1 when appending.
        identity_ = -1;
        keyed_ = plan.keyFields > 0;
        // Takes the write lock at once, before any work is done. Dropping and creating the table
        // happen inside the transaction too, so a rollback brings a replaced table back.
        exec("BEGIN IMMEDIATE");
        inTransaction_ = true;
        const std::string table = quoteIdentifier(plan.name);
        if (exists(plan.name)) {
            if (o_.ifExists == IfExists::Fail) {
                // Ends the transaction before refusing, or the next table's BEGIN would fail
                // inside it.
                rollbackTable();
                throw Refused("a table named " + plan.name +
                              " is in the target already (--if-exists replace or append)");
            }
            if (o_.ifExists == IfExists::Replace) exec("DROP TABLE " + table);
        }
        // Asked again because a replaced table is gone by now: true here means the records join a
        // table that was kept.
        appending_ = exists(plan.name);
        if (!appending_) exec(createStatement(plan, notes));
        // Columns are named, so an existing table may hold them in another order or have more of
        // them.
        std::string sql = "INSERT INTO " + table + " (";
        for (size_t i = 0; i < plan.columns.size(); ++i)
            sql += (i ? ", " : "") + quoteIdentifier(plan.columns[i].name);
        sql += ") VALUES (";
        for (size_t i = 0; i < plan.columns.size(); ++i) sql += i ? ", ?" : "?";
        sql += ")";
        finalizeInserts();
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &insert_, nullptr) != SQLITE_OK)
            fail("cannot write to " + plan.name);
        // The same for several records at once: one statement's work for many records.
        const size_t columns = plan.columns.size();
        // A limit of -1 asks for the current value without changing it.
        const auto most =
            static_cast<size_t>(std::max(1, sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1)));
        // Each record takes one parameter per column. With a limit of 999 and 50 columns, 999 / 50
        // gives 19 records at once; with 600 columns it gives 1, and only the single insert is
        // made.
        rowsAtOnce_ = std::min<size_t>(32, most / columns);
        if (rowsAtOnce_ > 1) {
            // The offset 9 lands on the opening parenthesis of the values, so two columns give
            // "(?, ?)", repeated once for each further record. The search runs from the end
            // because a column's name could contain the same words.
            std::string row = sql.substr(sql.rfind(") VALUES (") + 9);
            for (size_t r = 1; r < rowsAtOnce_; ++r) sql += ", " + row;
            if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &insertMany_, nullptr) != SQLITE_OK)
                fail("cannot write to " + plan.name);
        }
    }

    // Needs a cell for every column: a reset statement keeps its old bindings, so a missing cell
    // would repeat an earlier record's value.
    void writeRecord(const std::vector<Cell>& cells) override {
        target_ = insert_;
        base_ = 0;
        for (size_t i = 0; i < cells.size(); ++i) bind(static_cast<int>(i), cells[i]);
        step(insert_);
    }

    // Fills whole batches and leaves the rest to writeRecord: 70 records at 32 a time make two
    // batches and six single inserts. A Misfit while binding leaves the whole current batch
    // unwritten, while earlier batches stay in the transaction.
    void writeRecords(const std::vector<std::vector<Cell>>& records, size_t count) override {
        size_t r = 0;
        if (insertMany_) {
            target_ = insertMany_;
            for (; r + rowsAtOnce_ <= count; r += rowsAtOnce_) {
                for (size_t k = 0; k < rowsAtOnce_; ++k) {
                    const std::vector<Cell>& cells = records[r + k];
                    // With 5 columns the third record of a batch has base 10, so its first cell
                    // goes to parameter 11.
                    base_ = static_cast<int>(k * cells.size());
                    for (size_t i = 0; i < cells.size(); ++i) bind(static_cast<int>(i), cells[i]);
                }
                step(insertMany_);
            }
        }
        for (; r < count; ++r) writeRecord(records[r]);
    }

    void step(sqlite3_stmt* st) {
        const int rc = sqlite3_step(st);
        // Reset comes before the result is judged, so the statement can be bound again whatever
        // happened. The connection still holds the step's error for fail().
        sqlite3_reset(st);
        if (rc == SQLITE_DONE) return;
        // Records added to a table that was there keep to its rules, or the table fails.
        if (appending_) fail("cannot add a record to " + plan_.name);
        // The low byte is the primary code, whether or not extended codes are on: 1555, a primary
        // key conflict, gives 19, SQLITE_CONSTRAINT. The key is tried before the identity because
        // one column can be both. Column -1 says that no single field is at fault.
        if ((rc & 0xFF) == SQLITE_CONSTRAINT && keyed_)
            throw Misfit(-1, Misfit::Fix::DropKey, "the key of " + plan_.name + " is not unique");
        if ((rc & 0xFF) == SQLITE_CONSTRAINT && identity_ >= 0)
            throw Misfit(
                identity_, Misfit::Fix::DropIdentity,
                "the autoincrement field " + plan_.columns[identity_].name + " is not unique");
        fail("cannot write a record of " + plan_.name);
    }

    void commitTable(std::vector<std::string>&) override {
        finalizeInserts();
        exec("COMMIT");
        // Cleared only after COMMIT succeeds, so a failed one can still be rolled back.
        inTransaction_ = false;
    }

    void rollbackTable() noexcept override {
        finalizeInserts();
        // Calls the library directly because exec() throws. The result is ignored: SQLite may have
        // ended the transaction itself after a serious error.
        if (inTransaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        inTransaction_ = false;
    }

    void finish() override {
        if (sqlite3_close(db_) != SQLITE_OK) fail("cannot close " + o_.target);
        // Keeps the destructor from closing it again. After a failed close the handle stays, for
        // the message and the destructor.
        db_ = nullptr;
    }
    void abandon() noexcept override { rollbackTable(); }

  private:
    // Can be called repeatedly, as the pointers are cleared. A null insertMany_ also tells
    // writeRecords to go record by record.
    void finalizeInserts() noexcept {
        if (insert_) sqlite3_finalize(insert_);
        if (insertMany_) sqlite3_finalize(insertMany_);
        insert_ = insertMany_ = nullptr;
    }
    // Reads the connection's latest error, so call it before anything else uses the connection.
    [[noreturn]] void fail(const std::string& what) {
        throw std::runtime_error(what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
    }
    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            // Copied first, since the library's own buffer has to be freed before the throw.
            std::string msg = err ? err : "error";
            sqlite3_free(err);
            throw std::runtime_error(o_.target + ": " + msg);
        }
    }
    // SQLite's table names ignore ASCII case, so "Clients" finds "CLIENTS".
    bool exists(const std::string& name) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_,
                           "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 "
                           "COLLATE NOCASE",
                           -1, &st, nullptr);
        sqlite3_bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        const bool found = sqlite3_step(st) == SQLITE_ROW;
        sqlite3_finalize(st);
        return found;
    }

    std::string createStatement(const TablePlan& plan, std::vector<std::string>& notes) {
        // SQLite numbers only a table's one INTEGER PRIMARY KEY: the autoincrement field
        // becomes it when the table has no other key.
        const bool rowidIdentity =
            plan.identity >= 0 &&
            (plan.keyFields == 0 || (plan.keyFields == 1 && plan.identity == 0));
        if (plan.identity >= 0 && !rowidIdentity)
            notes.push_back("the autoincrement field " + plan.columns[plan.identity].name +
                            " is a plain INTEGER: SQLite counts only a table's single key");
        std::string sql = "CREATE TABLE " + quoteIdentifier(plan.name) + " (";
        for (size_t i = 0; i < plan.columns.size(); ++i) {
            const Column& c = plan.columns[i];
            sql += (i ? ",\n  " : "\n  ") + quoteIdentifier(c.name) + " " + declaredType(c);
            if (rowidIdentity && static_cast<int>(i) == plan.identity) {
                // SQLite accepts AUTOINCREMENT only on a column typed exactly INTEGER, so
                // declaredType must give that for the identity.
                sql += " PRIMARY KEY AUTOINCREMENT";
                // From here on bind() refuses a blank in this column, which SQLite would otherwise
                // fill with a number of its own.
                identity_ = plan.identity;
            }
        }
        // The key is always the first keyFields columns of the plan. When the identity is the key,
        // it was declared with its column above, and a second PRIMARY KEY would be an error.
        if (plan.keyFields > 0 && !rowidIdentity) {
            sql += ",\n  PRIMARY KEY (";
            for (int i = 0; i < plan.keyFields; ++i)
                sql += (i ? ", " : "") + quoteIdentifier(plan.columns[i].name);
            sql += ")";
        }
        return sql + "\n)";
    }

    static std::string declaredType(const Column& c) {
        switch (c.type) {
            case ColumnType::SmallInt:
            case ColumnType::Integer:
            case ColumnType::BigInt: return "INTEGER";
            // With no decimals, 18 digits always fit a 64-bit integer. DECIMAL(10,2) becomes
            // NUMERIC(10,2), and DECIMAL(20,4) only a comment. SQLite does not enforce the digits,
            // so bindDecimal checks them.
            case ColumnType::Decimal:
                // Decimals of up to 15 digits read back as themselves from a REAL; wider
                // ones get no type affinity, so that what does not fit a REAL stays exact
                // text (SQLite's NUMERIC would round it), the type kept in a comment.
                if (c.precision > 0 && c.scale == 0 && c.precision <= 18) return "INTEGER";
                if (c.precision > 0 && c.precision <= kDoubleDigits)
                    return "NUMERIC(" + std::to_string(c.precision) + "," +
                           std::to_string(c.scale) + ")";
                if (c.precision > 0)
                    return "/* DECIMAL(" + std::to_string(c.precision) + "," +
                           std::to_string(c.scale) + ") */";
                return "/* DECIMAL */";
            case ColumnType::Double:
            case ColumnType::Money: return "REAL";
            // This and the date and time types get NUMERIC affinity by SQLite's rules. Text such
            // as 2024-03-01 does not read as a number, so it is stored unchanged.
            case ColumnType::Boolean: return "BOOLEAN";
            case ColumnType::Date: return "DATE";
            case ColumnType::Time: return "TIME";
            case ColumnType::Timestamp: return "TIMESTAMP";
            case ColumnType::Text: return "TEXT";
            case ColumnType::Blob: return "BLOB";
        }
        return "";
    }

    void bindText(int i, const std::string& s) {
        // SQLite must copy here: callers pass temporary strings that are gone before the statement
        // runs. Parameters count from 1, hence the + 1.
        sqlite3_bind_text(target_, base_ + i + 1, s.data(), static_cast<int>(s.size()),
                          SQLITE_TRANSIENT);
    }

    // Tries the most compact exact form first: integer, then double, then text. "12.50" has three
    // significant digits and is bound as 12.5; "1234567.890123456" has 16 and stays text.
    void bindDecimal(int i, const std::string& s) {
        const Column& col = plan_.columns[i];
        if (col.precision > 0 && !decimalFits(s, col.precision, col.scale))
            throw Misfit(i, Misfit::Fix::WidenDecimal,
                         "the value " + s + " does not fit " + col.name + "'s " +
                             std::to_string(col.precision) + " digits with " +
                             std::to_string(col.scale) + " decimals");
        if (s.find('.') == std::string::npos) {
            int64_t v = 0;
            auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
            // The whole text must be consumed. A number too large for 64 bits fails here and goes
            // on to the digit count.
            if (ec == std::errc() && p == s.data() + s.size()) {
                sqlite3_bind_int64(target_, base_ + i + 1, v);
                return;
            }
        }
        if (significantDigits(s) <= kDoubleDigits) {
            double d = 0;
            auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
            if (ec == std::errc() && p == s.data() + s.size()) {
                sqlite3_bind_double(target_, base_ + i + 1, d);
                return;
            }
        }
        // Exact only as text: the column has no type affinity (declaredType), which keeps it.
        bindText(i, s);
    }

    void bind(int i, const Cell& c) {
        switch (c.kind) {
            case Cell::Kind::Null:
                // SQLite itself would let a NULL into most primary keys, so the blank is caught
                // here.
                if (i < plan_.keyFields && keyed_)
                    throw Misfit(i, Misfit::Fix::DropKey,
                                 "a record of " + plan_.name + " has a blank key field (" +
                                     plan_.columns[i].name + ")");
                if (i == identity_)
                    throw Misfit(i, Misfit::Fix::DropIdentity,
                                 "a record of " + plan_.name +
                                     " has a blank autoincrement field (" + plan_.columns[i].name +
                                     ")");
                sqlite3_bind_null(target_, base_ + i + 1);
                return;
            case Cell::Kind::Int:
            case Cell::Kind::Bool: sqlite3_bind_int64(target_, base_ + i + 1, c.i); return;
            case Cell::Kind::Double:
                // Goes through decimal text so that the column's planned digits are checked as for
                // any other decimal.
                if (plan_.columns[i].type == ColumnType::Decimal)
                    bindDecimal(i, plainDecimal(c.f));
                else
                    sqlite3_bind_double(target_, base_ + i + 1, c.f);
                return;
            case Cell::Kind::Decimal: bindDecimal(i, c.s); return;
            case Cell::Kind::Date: bindText(i, isoDate(c.i)); return;
            case Cell::Kind::Time: bindText(i, isoTime(c.i)); return;
            case Cell::Kind::Timestamp: {
                std::string s = isoDateTime(c.i);
                // 2024-03-01T13:05:09 is stored as 2024-03-01 13:05:09. isoDateTime always writes
                // the T, so the search cannot miss.
                s[s.find('T')] = ' ';
                bindText(i, s);
                return;
            }
            // The cells outlive the insert's step: SQLite need not copy them.
            case Cell::Kind::Text:
                sqlite3_bind_text(target_, base_ + i + 1, c.s.data(), static_cast<int>(c.s.size()),
                                  SQLITE_STATIC);
                return;
            case Cell::Kind::Bytes:
                // A string's data pointer is never null, so empty bytes are stored as an empty
                // blob rather than NULL.
                sqlite3_bind_blob(target_, base_ + i + 1, c.s.data(), static_cast<int>(c.s.size()),
                                  SQLITE_STATIC);
                return;
        }
    }

    // Held by reference: the options must outlive the sink.
    const ExportOptions& o_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;      // one record
    sqlite3_stmt* insertMany_ = nullptr;  // rowsAtOnce_ records, when more than one
    size_t rowsAtOnce_ = 1;
    sqlite3_stmt* target_ = nullptr;  // the statement bind() fills, from parameter base_ + 1
    int base_ = 0;
    TablePlan plan_;
    // The column SQLite numbers as the primary key of a table created here, or -1.
    int identity_ = -1;
    bool keyed_ = false;
    bool appending_ = false;  // to a table that was there (--if-exists append)
    bool inTransaction_ = false;
};

}  // namespace

std::unique_ptr<Sink> makeSqliteSink(const ExportOptions& o) {
    // The library's count of its memory takes a lock at every allocation; nothing here
    // reads it. Set before the library starts (later calls are refused, harmlessly).
    static const bool configured = [] {
        // Being in a static's initializer, this runs once, however many sinks are made.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
    return std::make_unique<SqliteSink>(o);
}

}  // namespace torvek::exporter
