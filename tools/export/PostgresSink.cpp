// A PostgreSQL server through libpq: each table made and loaded with COPY in one
// transaction, so that a table that fails leaves nothing behind.
#include <libpq-fe.h>

#include <cstring>

#include "tools/export/PostgresText.h"
#include "tools/export/Sink.h"

namespace torvek::exporter {

namespace {

// Each table runs from BEGIN through COPY to COMMIT on the one connection. inTransaction_ and
// copying_ record how far it got, and rollbackTable undoes just that.
class PostgresSink : public Sink {
  public:
    explicit PostgresSink(const ExportOptions& o) : o_(o) {}
    ~PostgresSink() override {
        if (conn_) PQfinish(conn_);
    }

    void open() override {
        conn_ = PQconnectdb(o_.target.c_str());
        // libpq returns null only when memory runs out. A failed connection is still an object,
        // which holds the message and is freed in the destructor.
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK)
            throw std::runtime_error(std::string("cannot connect to the server: ") +
                                     (conn_ ? trimmed(PQerrorMessage(conn_)) : "out of memory"));
        exec("SET client_encoding = 'UTF8'");
        if (!o_.schema.empty()) exec("CREATE SCHEMA IF NOT EXISTS " + quoteIdentifier(o_.schema));
    }

    std::string fitName(const std::string& wanted, std::vector<std::string>& notes) override {
        return pgFitName(wanted, notes);
    }
    // Quoted identifiers keep their case in PostgreSQL, so Orders and orders can be two tables.
    bool namesIgnoreCase() const override { return false; }

    void beginTable(const TablePlan& plan, TTable&, uint64_t, std::vector<std::string>&) override {
        if (plan.columns.empty())
            throw Refused("the table has no fields: a PostgreSQL table needs one");
        // Kept as a copy for commitTable; after a misfit the next attempt brings the changed plan
        // here.
        plan_ = plan;
        qualified_ = pgQualified(o_.schema, plan.name);
        rows_.start(plan_);
        exec("BEGIN");
        // Set once BEGIN has succeeded, so any throw from here on leads to a ROLLBACK.
        inTransaction_ = true;
        const bool exists = tableExists(plan.name);
        if (exists && o_.ifExists == IfExists::Fail)
            throw Refused("a table named " + plan.name +
                          " is in the target already (--if-exists replace or append)");
        // PostgreSQL can roll back a DROP, so the old table comes back if the new one fails.
        if (exists && o_.ifExists == IfExists::Replace) exec("DROP TABLE " + qualified_);
        appending_ = exists && o_.ifExists == IfExists::Append;
        if (!exists || o_.ifExists == IfExists::Replace)
            exec(pgCreateTable(plan_, qualified_, false));
        PGresult* r = PQexec(conn_, pgCopyStatement(plan_, qualified_).c_str());
        // In this state the server waits for rows, and the connection takes no other command until
        // the COPY is ended.
        const bool ok = PQresultStatus(r) == PGRES_COPY_IN;
        // Copied before PQclear, which frees the message along with the result.
        const std::string err = ok ? "" : trimmed(PQresultErrorMessage(r));
        PQclear(r);
        if (!ok) throw std::runtime_error("cannot load " + plan.name + ": " + err);
        copying_ = true;
        buffer_.clear();
    }

    void writeRecord(const std::vector<Cell>& cells) override {
        rows_.append(buffer_, cells);
        // Sent in pieces of about 32 KiB: the server parses one while the next is made. Much
        // larger ones leave the two taking turns (a 256 KiB piece took twice as long).
        if (buffer_.size() >= (1u << 15)) send();
    }

    void commitTable(std::vector<std::string>& notes) override {
        // Runs while copying_ is still true, so if sending fails rollbackTable knows it has a COPY
        // to end.
        send();
        copying_ = false;
        if (PQputCopyEnd(conn_, nullptr) != 1) throw std::runtime_error(lastError());
        // PQputCopyEnd only hands over the end mark; whether the rows were accepted shows in this
        // result. The results are then read until null, as libpq requires before the next command.
        PGresult* r = PQgetResult(conn_);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        const std::string code = state ? state : "";
        const std::string err = ok ? "" : trimmed(PQresultErrorMessage(r));
        PQclear(r);
        while ((r = PQgetResult(conn_)) != nullptr) PQclear(r);
        if (!ok) {
            // A key that is not unique shows only when the server builds the key. Records
            // added to a table that was there keep to its rules, or the table fails.
            if (appending_) throw std::runtime_error("cannot add to " + plan_.name + ": " + err);
            // 23505 is PostgreSQL's unique violation. With both a key and an autoincrement field,
            // the first misfit drops the key; if the next attempt fails the same way, keyFields is
            // 0 and the identity goes. After that the error is final.
            if (code == "23505" && plan_.keyFields > 0)
                throw Misfit(-1, Misfit::Fix::DropKey,
                             "the key of " + plan_.name + " is not unique");
            if (code == "23505" && plan_.identity >= 0)
                throw Misfit(plan_.identity, Misfit::Fix::DropIdentity,
                             "the autoincrement field " + plan_.columns[plan_.identity].name +
                                 " is not unique");
            throw std::runtime_error("cannot load " + plan_.name + ": " + err);
        }
        // Run after the rows are in and before COMMIT, so a failure here still undoes the whole
        // table.
        const std::string restart = pgRestartIdentity(plan_, qualified_);
        if (!restart.empty()) exec(restart);
        exec("COMMIT");
        // Cleared only after COMMIT has succeeded; if it throws, rollbackTable still sends
        // ROLLBACK.
        inTransaction_ = false;
        rows_.notes(notes);
    }

    void rollbackTable() noexcept override {
        if (!conn_) return;
        if (copying_) {
            // A message in place of null makes the server fail the COPY. This has to come before
            // ROLLBACK, which cannot run while the COPY is open.
            PQputCopyEnd(conn_, "cancelled");
            PGresult* r;
            while ((r = PQgetResult(conn_)) != nullptr) PQclear(r);
            copying_ = false;
        }
        if (inTransaction_) {
            // Calls PQexec directly because exec throws, and an exception leaving a noexcept
            // function would end the program.
            PGresult* r = PQexec(conn_, "ROLLBACK");
            PQclear(r);
        }
        inTransaction_ = false;
        buffer_.clear();
    }

    void finish() override {
        PQfinish(conn_);
        // Keeps the destructor from closing the connection twice and turns a later rollbackTable
        // into a no-op.
        conn_ = nullptr;
    }
    void abandon() noexcept override { rollbackTable(); }

  private:
    static std::string trimmed(const char* msg) {
        // libpq ends its messages with a newline, which would break the report's lines.
        std::string s = msg ? msg : "";
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        return s;
    }
    std::string lastError() const { return trimmed(PQerrorMessage(conn_)); }

    void exec(const std::string& sql) {
        PGresult* r = PQexec(conn_, sql.c_str());
        const ExecStatusType st = PQresultStatus(r);
        // A statement succeeds with or without a set of rows, so both results are accepted.
        const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
        const std::string err = ok ? "" : trimmed(PQresultErrorMessage(r));
        PQclear(r);
        if (!ok) throw std::runtime_error(err);
    }

    bool tableExists(const std::string& name) {
        const char* sql =
            "SELECT 1 FROM pg_catalog.pg_tables WHERE tablename = $1 AND schemaname = "
            "coalesce(nullif($2, ''), current_schema())";
        // Passed as parameters, so neither name needs quoting. When no schema is set, the query
        // falls back to current_schema().
        const char* params[2] = {name.c_str(), o_.schema.c_str()};
        PGresult* r = PQexecParams(conn_, sql, 2, nullptr, params, nullptr, nullptr, 0);
        const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
        const bool found = ok && PQntuples(r) > 0;
        const std::string err = ok ? "" : trimmed(PQresultErrorMessage(r));
        PQclear(r);
        if (!ok) throw std::runtime_error(err);
        return found;
    }

    void send() {
        // A table without records, or one whose last piece has just gone out, has nothing to send
        // at commit.
        if (buffer_.empty()) return;
        if (PQputCopyData(conn_, buffer_.data(), static_cast<int>(buffer_.size())) != 1)
            throw std::runtime_error("cannot load " + plan_.name + ": " + lastError());
        buffer_.clear();
    }

    // A reference, so the options must outlive the sink; exportTables has them for its whole run.
    const ExportOptions& o_;
    PGconn* conn_ = nullptr;
    TablePlan plan_;
    std::string qualified_;
    PgRows rows_;
    std::string buffer_;
    bool inTransaction_ = false, copying_ = false;
    bool appending_ = false;  // to a table that was there (--if-exists append)
};

}  // namespace

std::unique_ptr<Sink> makePostgresSink(const ExportOptions& o) {
    return std::make_unique<PostgresSink>(o);
}

}  // namespace torvek::exporter
