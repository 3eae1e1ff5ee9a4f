// torvek-cli: the scriptable companion of Torvek. Reads tables through the same engine
// as the program: describes a table, dumps its records, counts them, changes them with a
// script, and exports them to SQLite, PostgreSQL, Excel and CSV (tools/export).
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "engine/codepage/CodePage.h"
#include "engine/cursor/TTable.h"
#include "engine/formats/OpenTable.h"
#include "engine/table/Passwords.h"
#include "tools/export/Export.h"
#include "tools/export/RecordText.h"
#include "tools/export/TableReading.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#endif

using torvek::fromUtf8;
using torvek::toUtf8;
using torvek::exporter::RecordWriter;

namespace {

// A path given on the command line or in a script (UTF-8) as the system's file API takes it.
std::filesystem::path localPath(const std::string& utf8) {
    // The u8string makes the bytes count as UTF-8 on every system; on Windows a plain string would
    // be taken in the ANSI code page.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

#ifdef _WIN32
// Windows hands main() its arguments in the ANSI code page, which cannot hold every name;
// the engine takes UTF-8, so the arguments are read again from the wide command line.
// Output is written as it is, UTF-8 with '\n' line ends, as on every other system.
std::vector<std::string> utf8Arguments() {
    std::vector<std::string> out;
    int n = 0;
    // Null on failure: the loop is then skipped, and the empty list makes main() keep the
    // arguments it was given. The array is the caller's to free, with LocalFree.
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    for (int i = 0; wide && i < n; ++i) {
        // With -1 as the source length the count includes the closing NUL: "ab" gives 3.
        const int len =
            ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        // An argument that cannot be converted gives a length of 0. The string is then made one
        // byte long, so that dropping the last byte below leaves an empty argument and the others
        // keep their places.
        std::string a(static_cast<size_t>(len > 0 ? len : 1), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, a.data(), len, nullptr, nullptr);
        a.resize(a.size() - 1);
        out.push_back(std::move(a));
    }
    if (wide) ::LocalFree(wide);
    return out;
}
#endif

// Printed as it stands by --help. Nothing ties it to parseArgs() and applyLine(), so an option or
// script operation added there has to be described here by hand.
const char* kUsage = R"(Usage: torvek-cli COMMAND TABLE [OPTIONS]
       torvek-cli export SOURCE... --to TARGET [OPTIONS]

Reads a Paradox (.db), dBASE (.dbf) or text (.txt with a .sch schema) table through
Torvek's engine. The table type follows the file's extension, in any case.

Commands:
  info TABLE     Describe the table: format, version, code page, record count,
                 fields with types and sizes, key fields, indexes, memo file, and
                 whether it is read-only and why.
  dump TABLE     Print the records in table order (deleted records are hidden, or
                 shown with --deleted), or in the order of an index with --index.
  count TABLE    Print the number of records (passing the filter, if one is given).
  apply TABLE SCRIPT|-
                 Run an edit script (a file, or standard input for -), one operation a
                 line, stopping at the first error with its message and exit status 1:
                   first | last | next | prior     move the cursor
                   goto N                          go to the N-th record of the view (from 1)
                   locate FIELD VALUE [ci] [partial]
                                                   find the first record whose FIELD is VALUE
                                                   (ci: ignoring case; partial: beginning with it)
                   filter EXPR                     filter the records (the rest of the line)
                   unfilter                        show all records
                   index [NAME]                    put the view in the order of index NAME
                                                   (none: the table's own order)
                   edit | insert | append          start changing / a new record before the
                                                   current one / a new record at the end
                   set FIELD VALUE                 give a field of the changed record a value
                                                   (an empty VALUE blanks it)
                   post | cancel                   store / drop the change
                   delete                          delete the current record
                   recall                          clear the deletion mark of the current
                                                   record (a dBASE table's, with --deleted)
                   print                           print the current record as a JSON line
                 FIELD and VALUE may be written in double quotes ("Jón Jónsson"), with \"
                 and \\ for a quote and a backslash inside. Lines starting with # and
                 blank lines are skipped. A change not posted by the end is dropped.
  export SOURCE... --to TARGET
                 Copy tables into another program's form. SOURCE: tables, or folders (their
                 Paradox, dBASE and text tables; subfolders too with --recursive). TARGET:
                   FILE.sqlite, FILE.sqlite3 or FILE.db   a SQLite database
                   postgresql://...                       a PostgreSQL server (libpq's address)
                   FILE.sql                               a script for psql (CREATE TABLE, COPY)
                   FILE.xlsx                              an Excel workbook, a sheet per table
                   FOLDER with --format csv|jsonl         a file per table, as dump writes it
                 A table per source table, named after its file; every value kept exactly
                 (decimals as decimals, dates as dates, memos as text, blobs as bytes, blanks
                 as NULL), a keyed Paradox table's key as the primary key, an autoincrement
                 field as the target's own numbering. Each table is written whole or not at
                 all (one transaction in SQLite and PostgreSQL); one that fails does not stop
                 the others. A report goes to standard error: per table the records written
                 and notes, or why it failed or was skipped. The exit status is 0 only when
                 every table was written.

Options:
  --format csv|jsonl    Output of dump (default jsonl), and the files of an export to a folder. jsonl: one JSON object per
                        record, keys in field order; null for a blank value; numbers
                        as JSON numbers; dates, times and timestamps as ISO 8601
                        strings; logicals as true/false; text and memos as strings;
                        bytes and binary blobs as base64. csv: a header line of field
                        names, then one line per record, in the same value forms.
  --filter EXPR         Only records passing EXPR, e.g. "[NAFN] = 'Jón*' and [LAUN] > '1000'".
                        Comparisons: = <> < <= > >=; conditions joined by and / or.
  --index NAME          Records in the order of the table's index NAME (info lists
                        the names under "index orders"; the index file's name works
                        too), not in table order.
  --deleted             dump, count and apply: a dBASE table's records marked deleted
                        are in the view too, in their places; dump adds a last column
                        _deleted (true/false) to every record (all false for tables
                        that have no deleted records, such as Paradox tables).
  --case-insensitive    Text comparisons with = and <> in the filter ignore case.
  --no-partial          A value ending in "*" is taken literally, not as a prefix.
  --codepage N          Decode text with code page N whatever the table says.
  --password-file FILE  The password of a protected Paradox table: the first line of
                        FILE (kept out of the command line, where others could see it).
  --detach-missing-index
                        apply: when the table's header names a production index
                        (.MDX/.CDX) that is missing, which keeps the table read-only,
                        first clear that mark so that the table can be changed. Other
                        programs then no longer expect the index.
  --recursive           export: folders' subfolders too.
  --if-exists fail|replace|append
                        export: a table of the same name in the target (or the target
                        file) is kept and the table skipped (fail, the default), replaced,
                        or added to.
  --schema NAME         export to PostgreSQL: the tables go to schema NAME (made if missing).
  --dos861              export: text and field names with the ten DOS 861 letters repaired,
                        as the window's DOS 861 mode shows them (Þórður for ìórîur); a filter
                        is written with the repaired letters.
  --report FILE         export: the report also as JSON in FILE.
  --help                Show this text.
  --version             Show the version.

--filter, --case-insensitive, --no-partial, --codepage and --password-file apply to
export as to dump. Errors go to standard error and the exit status is 1. dump, count and apply also print there,
as warnings, the notes info lists (damage worked around, why the table is read-only).
)";

struct Options {
    std::string command, table, format = "jsonl", filter, script, index;
    bool caseInsensitive = false, noPartial = false, detachMissingIndex = false;
    bool deleted = false;
    bool formatGiven = false;
    // export
    std::vector<std::string> sources;
    std::string to, schema, report, ifExists = "fail";
    bool recursive = false, dos861 = false;
    // 0 leaves the choice to the table, which is why parseArgs() turns down a typed 0.
    int codepage = 0;
    std::string passwordFile;
};

// Leaves through std::exit, which does not run the destructors of local objects. It is called from
// parseArgs() only, when no table or file is open yet.
[[noreturn]] void usageError(const std::string& msg) {
    std::cerr << "torvek-cli: " << msg << "\nTry 'torvek-cli --help'.\n";
    std::exit(1);
}

// Goes through the arguments once, left to right, putting options in their members and the rest in
// positional, then checks that list against the command. It returns only when the checks pass:
// --help and --version exit with 0 as soon as they are reached, and a mistake exits through
// usageError().
Options parseArgs(int argc, char** argv) {
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i past the value, so that the loop does not see it as an argument of its own. The
        // value is taken as it is, even when it starts with dashes.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) usageError(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (a == "--version") {
            std::cout << "torvek-cli " TORVEK_VERSION "\n";
            std::exit(0);
        } else if (a == "--format") {
            o.format = next();
            o.formatGiven = true;
            if (o.format != "csv" && o.format != "jsonl")
                usageError("unknown format '" + o.format + "'");
        } else if (a == "--to") {
            o.to = next();
        } else if (a == "--schema") {
            o.schema = next();
        } else if (a == "--report") {
            o.report = next();
        } else if (a == "--if-exists") {
            o.ifExists = next();
            if (o.ifExists != "fail" && o.ifExists != "replace" && o.ifExists != "append")
                usageError("--if-exists takes fail, replace or append");
        } else if (a == "--recursive") {
            o.recursive = true;
        } else if (a == "--dos861") {
            o.dos861 = true;
        } else if (a == "--filter") {
            o.filter = next();
        } else if (a == "--index") {
            o.index = next();
        } else if (a == "--deleted") {
            o.deleted = true;
        } else if (a == "--case-insensitive") {
            o.caseInsensitive = true;
        } else if (a == "--no-partial") {
            o.noPartial = true;
        } else if (a == "--detach-missing-index") {
            o.detachMissingIndex = true;
        } else if (a == "--password-file") {
            o.passwordFile = next();
        } else if (a == "--codepage") {
            std::string v = next();
            // Only a number that fills the whole word counts: for "1252x" p stops at the x, and
            // "-1" and "0" fail the last test.
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), o.codepage);
            if (ec != std::errc() || p != v.data() + v.size() || o.codepage <= 0)
                usageError("bad code page '" + v + "'");
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            usageError("unknown option " + a);
        } else {
            // A single "-" ends up here as well, since the test above wants more than two
            // characters; apply reads it as standard input.
            positional.push_back(a);
        }
    }
    if (positional.empty()) usageError("no command given");
    o.command = positional[0];
    if (o.command != "info" && o.command != "dump" && o.command != "count" &&
        o.command != "apply" && o.command != "export")
        usageError("unknown command '" + o.command + "'");
    if (o.command == "export") {
        if (positional.size() < 2) usageError("export takes one or more tables or folders");
        if (o.to.empty()) usageError("export needs --to TARGET");
        o.sources.assign(positional.begin() + 1, positional.end());
        // The default jsonl must not pass for a choice made by the user, so without a typed
        // --format the export gets an empty one.
        if (!o.formatGiven) o.format.clear();
        if (o.format.empty() && !o.to.empty() && (o.to.back() == '/' || o.to.back() == '\\'))
            usageError("a folder target needs --format csv or jsonl");
        return o;
    }
    if (o.command == "apply") {
        if (positional.size() != 3) usageError("apply takes a table and a script (or -)");
        o.script = positional[2];
    } else if (positional.size() != 2) {
        usageError(o.command + " takes exactly one table");
    }
    o.table = positional[1];
    return o;
}

// Sets t up, opens it and, when asked to, clears the mark of a missing index. The password book is
// handed on as a pointer and has to outlive t; main() declares it before t, so it is destroyed
// after it.
void openTable(TTable& t, const Options& o, torvek::PasswordBook& passwords) {
    torvek::exporter::ReadOptions ro;
    ro.codepage = o.codepage;
    ro.filter = o.filter;
    ro.caseInsensitive = o.caseInsensitive;
    ro.noPartial = o.noPartial;
    ro.passwords = &passwords;
    torvek::exporter::prepareTable(t, o.table, ro);
    t.SetIndexName(o.index);
    t.SetShowDeleted(o.deleted);
    t.Open();
    const std::string missing = t.Info().missingIndex;
    if (missing.empty() || !o.detachMissingIndex) return;
    // Asked for in so many words: the header stops naming the missing index.
    t.Close();
    // The header is changed while t is closed, and the Open() below makes t read it anew; without
    // that the command would be left with a closed table.
    torvek::detachMissingIndex(o.table);
    std::cerr << "torvek-cli: warning: the production index " << missing
              << " was missing; the table no longer names it\n";
    t.Open();
}

// The records go out through one buffer, written when it is full: the table is read with
// large reads in view order, and nothing moves the cursor.
void dump(TTable& t, const Options& o) {
    constexpr size_t kFlushAt = 1 << 20;
    std::string out;
    // The mark is 1,048,576 bytes. The extra 4096 let a record of up to that size cross it without
    // the buffer growing.
    out.reserve(kFlushAt + 4096);
    const bool csv = o.format == "csv";
    RecordWriter writer(t);
    // The header goes in first, so a table without records still gives its line of field names.
    if (csv) writer.appendCsvHeader(out);
    // What was dumped before an error goes out before it is told.
    struct Flush {
        // flush is declared after out and so destroyed before it. Its destructor runs at the
        // normal end and also when an exception passes through, and writes what the last full
        // buffer left over.
        std::string& out;
        ~Flush() { std::cout.write(out.data(), static_cast<std::streamsize>(out.size())); }
    } flush{out};
    t.ForEachInView([&] {
        // Only whole records go out: a record that cannot be read is left out entirely.
        const size_t start = out.size();
        try {
            if (csv)
                writer.appendCsv(out);
            else
                writer.appendJson(out);
        } catch (...) {
            // Drops the half-written record. The whole ones before it stay in the buffer and are
            // written by Flush while the exception goes on to main().
            out.resize(start);
            throw;
        }
        // Tested after a whole record, so each write ends where a record ends, and the buffer may
        // pass the mark by the length of one record.
        if (out.size() >= kFlushAt) {
            std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
            // Without this the same records would go out again with the next write.
            out.clear();
        }
        return true;
    });
}

// Prints everything on standard output, the notes included, which is why main() does not call
// warnNotes() for this command. It needs an open table.
void info(TTable& t) {
    const auto& inf = t.Info();
    std::cout << "table: " << t.TableName() << "\n";
    std::cout << "format: " << inf.format << "\n";
    std::cout << "version: " << inf.version << "\n";
    std::cout << "code page: " << inf.codePage;
    if (!inf.codePageSource.empty()) std::cout << " (" << inf.codePageSource << ")";
    std::cout << "\n";
    // This counts the view, so a filter lowers it, while the number on the next line is the file's
    // own.
    std::cout << "records: " << t.RecordCount() << "\n";
    std::cout << "records in file: " << inf.physicalRecords << "\n";
    std::cout << "key fields: " << inf.keyFields << "\n";
    std::cout << "encrypted: " << (inf.encrypted ? "yes" : "no") << "\n";
    std::cout << "memo file: " << (inf.memoFile.empty() ? "none" : inf.memoFile) << "\n";
    std::cout << "indexes:";
    if (inf.indexes.empty()) std::cout << " none";
    for (const auto& ix : inf.indexes) std::cout << "\n  " << ix;
    std::cout << "\n";
    const auto orders = t.IndexNames();
    std::cout << "index orders:";
    if (orders.empty()) std::cout << " none";
    for (const auto& name : orders) std::cout << "\n  " << name;
    std::cout << "\n";
    if (!inf.companions.empty()) {
        std::cout << "other files:";
        for (const auto& c : inf.companions) std::cout << "\n  " << c;
        std::cout << "\n";
    }
    // Asks the cursor and not inf.readOnly, since some refusals are found only when asked for;
    // warnNotes() makes the same call.
    std::cout << "read-only: " << (t.CanModify() ? "no" : "yes (" + t.ReadOnlyReason() + ")")
              << "\n";
    std::cout << "fields: " << t.FieldCount() << "\n";
    for (int i = 0; i < t.FieldCount(); ++i) {
        const auto& d = t.Fields(i)->Def();
        std::cout << "  " << (i + 1) << ". " << toUtf8(d.name) << "  " << fieldTypeName(d.type)
                  << "  " << d.nativeType;
        if (d.size) std::cout << "  size " << d.size;
        if (d.decimals) std::cout << "  decimals " << d.decimals;
        // A key is made of the first fields: with keyFields at 2, fields 1 and 2 are marked.
        if (i < inf.keyFields) std::cout << "  key";
        std::cout << "\n";
    }
    for (const auto& d : inf.details) std::cout << "detail: " << d << "\n";
    for (const auto& note : inf.notes) std::cout << "note: " << note << "\n";
}

// The cursor's messages start with its name, which is this program's; the engine's
// below it do not. Every message gets the name once.
std::string withoutPrefix(const std::string& msg) {
    // Has to match the name main() gives to TTable, or the cursor's messages would carry it twice.
    const std::string prefix = "torvek-cli: ";
    // rfind with position 0 looks only at the start, so the same words further on in a message
    // stay. "torvek-cli: no record" gives "no record".
    return msg.rfind(prefix, 0) == 0 ? msg.substr(prefix.size()) : msg;
}

// Damage worked around and anything else info lists as a note: a script that dumps or
// counts must not take the output for the whole truth without being told.
// Every reason in the table itself why it cannot be changed is among the notes; a refusal
// the format finds only when asked (a keyed table's index it cannot keep, say) is told here.
void warnNotes(TTable& t) {
    // Goes to standard error, so that the records or the count on standard output are not mixed
    // with it.
    const auto& info = t.Info();
    for (const auto& note : info.notes) std::cerr << "torvek-cli: warning: " << note << "\n";
    // When info.readOnly is set, the reason is among the notes printed above, and telling it here
    // would double it.
    if (!info.readOnly && !t.CanModify())
        std::cerr << "torvek-cli: warning: The table opens read-only: " << t.ReadOnlyReason()
                  << "\n";
}

// Splits a script line into words; double quotes group, backslash escapes inside them.
std::vector<std::string> words(const std::string& line, size_t& restAfterFirst) {
    // Each pass of the loop skips blanks and takes one word. restAfterFirst gets the offset where
    // the second word starts, before its quotes are touched: for "filter [A] = 'x y'" it is 7, and
    // applyLine() passes on the line from there unsplit.
    std::vector<std::string> out;
    size_t i = 0;
    restAfterFirst = std::string::npos;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        if (out.size() == 1 && restAfterFirst == std::string::npos) restAfterFirst = i;
        std::string w;
        // Quotes group only where a word starts: a"b without blanks is one word with the quote
        // kept in it.
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '\\' && i < line.size()) {
                    w += line[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    w += c;
                }
            }
            if (!closed) throw EDatabaseError("missing closing quote");
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') w += line[i++];
        }
        // An empty pair of quotes gives an empty word, not none, so a value can be written as ""
        // in a set line.
        out.push_back(w);
    }
    // A single word has nothing after it. The offset is then the line's end, where substr gives an
    // empty string; with npos it would throw.
    if (out.size() == 1) restAfterFirst = line.size();
    return out;
}

// Runs one script line on the cursor. Mistakes are thrown, not returned, and apply() adds the
// line's number to the message. Operation names are compared as typed, so they must be in lower
// case.
void applyLine(TTable& t, const std::string& line) {
    size_t rest = 0;
    std::vector<std::string> w = words(line, rest);
    // A blank line gives no words, so the test for that has to come before w[0] is touched.
    if (w.empty() || w[0][0] == '#') return;
    const std::string& op = w[0];
    // Checks the number of words after the operation. w holds at least one word here, so size() -
    // 1 cannot wrap around.
    auto arity = [&](size_t lo, size_t hi) {
        if (w.size() - 1 < lo || w.size() - 1 > hi)
            throw EDatabaseError("wrong number of words for " + op);
    };
    if (op == "first") {
        arity(0, 0);
        t.First();
    } else if (op == "last") {
        arity(0, 0);
        t.Last();
    } else if (op == "next") {
        arity(0, 0);
        t.Next();
    } else if (op == "prior") {
        arity(0, 0);
        t.Prior();
    } else if (op == "goto") {
        arity(1, 1);
        long long n = 0;
        auto [p, ec] = std::from_chars(w[1].data(), w[1].data() + w[1].size(), n);
        // The script counts records from 1 and the view from 0, so goto 1 moves to index 0. n is
        // tested before RecNoAt() is called, which therefore gets no negative index.
        if (ec != std::errc() || p != w[1].data() + w[1].size() || n < 1 || t.RecNoAt(n - 1) < 0)
            throw EDatabaseError("no record " + w[1] + " in the view");
        t.MoveToViewIndex(n - 1);
    } else if (op == "locate") {
        // A field, a value and up to two options, which start at w[3] and may come in either
        // order.
        arity(2, 4);
        TLocateOptions lo;
        for (size_t i = 3; i < w.size(); ++i) {
            if (w[i] == "ci")
                lo.insert(loCaseInsensitive);
            else if (w[i] == "partial")
                lo.insert(loPartialKey);
            else
                throw EDatabaseError("unknown locate option '" + w[i] + "'");
        }
        // Finding nothing is an error, so the script stops and its next lines do not change some
        // other record.
        if (!t.Locate(fromUtf8(w[1]), fromUtf8(w[2]), lo))
            throw EDatabaseError("no record found: " + w[1] + " " + w[2]);
    } else if (op == "filter") {
        if (w.size() < 2) throw EDatabaseError("filter needs an expression");
        // Passes on the line as typed from the second word on: blanks and quotes belong to the
        // expression, and the split words may have lost them.
        t.SetFilter(fromUtf8(line.substr(rest)));
        t.SetFiltered(true);
    } else if (op == "unfilter") {
        arity(0, 0);
        t.SetFiltered(false);
    } else if (op == "index") {
        arity(0, 1);
        t.SetIndexName(w.size() > 1 ? w[1] : std::string());
    } else if (op == "edit") {
        arity(0, 0);
        // The cursor starts a new record when asked to edit an empty view; a script that
        // says edit means a record that is there.
        if (t.IsEmpty()) throw EDatabaseError("there is no record to edit: the view is empty");
        t.Edit();
    } else if (op == "insert") {
        arity(0, 0);
        t.Insert();
    } else if (op == "append") {
        arity(0, 0);
        t.Append();
    } else if (op == "delete") {
        arity(0, 0);
        t.Delete();
    } else if (op == "recall") {
        arity(0, 0);
        t.Recall();
    } else if (op == "post") {
        arity(0, 0);
        t.Post();
    } else if (op == "cancel") {
        arity(0, 0);
        t.Cancel();
    } else if (op == "set") {
        arity(1, 2);
        // A missing value and an empty quoted one both come out as empty text, which blanks the
        // field.
        t.FieldByName(fromUtf8(w[1]))->SetText(w.size() > 2 ? fromUtf8(w[2]) : std::u16string());
    } else if (op == "print") {
        arity(0, 0);
        if (!t.HasActiveRecord()) throw EDatabaseError("no current record");
        std::string json;
        RecordWriter(t).appendJson(json);
        std::cout << json;
    } else {
        throw EDatabaseError("unknown operation '" + op + "'");
    }
}

// Runs the script line by line and gives the exit status. The first line that throws ends it with
// 1; what earlier lines have done is not taken back here.
int apply(TTable& t, const Options& o) {
    std::ifstream file;
    // file is declared outside the if because `in` points at it for the whole run; with "-" as the
    // script it stays on std::cin.
    std::istream* in = &std::cin;
    if (o.script != "-") {
        file.open(localPath(o.script));
        if (!file) throw EDatabaseError("cannot read the script " + o.script);
        in = &file;
    }
    std::string line;
    int number = 0;
    while (std::getline(*in, line)) {
        // Counts blank and comment lines too, so the number in an error is the one an editor
        // shows.
        ++number;
        // getline takes away the line feed only; the carriage return of a script with CRLF line
        // ends would stick to the last word.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        try {
            applyLine(t, line);
        } catch (const EAbort&) {
            // An abort has a handler of its own, ahead of the general one, and is told with a
            // fixed text in place of its message. What print wrote goes out before the error.
            std::cout.flush();
            std::cerr << "torvek-cli: line " << number << ": operation aborted\n";
            return 1;
        } catch (const std::exception& e) {
            std::cout.flush();
            std::cerr << "torvek-cli: line " << number << ": " << withoutPrefix(e.what()) << "\n";
            return 1;
        }
    }
    return 0;
}

// Runs the export; the report goes to standard error (and to --report FILE as JSON).
int exportCommand(const Options& o, torvek::PasswordBook& passwords) {
    using namespace torvek::exporter;
    ExportOptions eo;
    eo.sources = o.sources;
    eo.recursive = o.recursive;
    eo.target = o.to;
    eo.format = o.format;
    eo.schema = o.schema;
    eo.ifExists = o.ifExists == "replace"  ? IfExists::Replace
                  : o.ifExists == "append" ? IfExists::Append
                                           : IfExists::Fail;
    eo.dos861 = o.dos861;
    eo.read.codepage = o.codepage;
    eo.read.filter = o.filter;
    eo.read.caseInsensitive = o.caseInsensitive;
    eo.read.noPartial = o.noPartial;
    eo.read.passwords = &passwords;
    const Report report = exportTables(eo);
    std::string text = reportText(report);
    size_t start = 0;
    // Puts the program's name before each line of the report. For a last line without a line end
    // find() returns npos: substr() then stops at the end of the text, and start is set there,
    // which ends the loop.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        std::cerr << "torvek-cli: " << text.substr(start, end - start) << "\n";
        start = end == std::string::npos ? text.size() : end + 1;
    }
    if (!o.report.empty()) {
        // Binary, so that the line ends are the same on every system.
        std::ofstream out(localPath(o.report), std::ios::binary | std::ios::trunc);
        const std::string json = reportJson(report);
        out.write(json.data(), static_cast<std::streamsize>(json.size()));
        // Closed before the test, since buffered bytes may meet a full disk only now.
        out.close();
        if (!out) {
            std::cerr << "torvek-cli: cannot write the report " << o.report << "\n";
            // A report that was asked for and could not be written is a failure, even when every
            // table was written.
            return 1;
        }
    }
    return report.allWritten() ? 0 : 1;
}

}  // namespace

// Reads the arguments, fills the password book, then runs one command and returns its exit status.
// Export opens its tables itself and leaves early; the other four commands share the one cursor
// that openTable() opens.
int main(int argc, char** argv) {
#ifdef _WIN32
    // args owns the text that argPointers, and then argv, point into, so it has to live until
    // parseArgs() has read it.
    std::vector<std::string> args = utf8Arguments();
    std::vector<char*> argPointers;
    for (auto& a : args) argPointers.push_back(a.data());
    argPointers.push_back(nullptr);
    if (!args.empty()) {
        argc = static_cast<int>(args.size());
        argv = argPointers.data();
    }
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    ::SetConsoleOutputCP(CP_UTF8);
#endif
    Options o = parseArgs(argc, argv);
    torvek::PasswordBook passwords;
    if (!o.passwordFile.empty()) {
        std::ifstream pf(localPath(o.passwordFile));
        std::string password;
        // An empty file fails here too, since getline finds no line in it; a file whose first line
        // is blank gives an empty password.
        if (!pf || !std::getline(pf, password)) {
            std::cerr << "torvek-cli: cannot read the password file " << o.passwordFile << "\n";
            return 1;
        }
        // A file with CRLF line ends would otherwise add a carriage return to the password.
        if (!password.empty() && password.back() == '\r') password.pop_back();
        // The password is captured by copy, since the local is gone before the book is used. Each
        // question gets the same answer, so one export can open several tables that share a
        // password.
        passwords.ask = [password](const std::string&, std::string& out) {
            out = password;
            return true;
        };
    }
    // Has to come before the first output on the standard streams to take effect for certain; the
    // paths above that print something have already ended the program.
    std::ios::sync_with_stdio(false);
    if (o.command == "export") return exportCommand(o, passwords);
    try {
        TTable t("torvek-cli");
        openTable(t, o, passwords);
        // The count a header gives may be wrong; what the table holds decides, before any
        // count is printed or believed.
        if (o.command != "apply") t.SettleRecordCount();
        if (o.command == "dump" || o.command == "count" || o.command == "apply") warnNotes(t);
        if (o.command == "info")
            info(t);
        else if (o.command == "count")
            std::cout << t.RecordCount() << "\n";
        else if (o.command == "apply") {
            int rc = apply(t, o);
            std::cout.flush();
            return rc;
        } else
            dump(t, o);
        std::cout.flush();
        return 0;
    } catch (const std::exception& e) {
        // Records dumped before the error are in std::cout by now, because dump()'s buffer was
        // written while the stack unwound, so they come out ahead of the message.
        std::cout.flush();
        std::cerr << "torvek-cli: " << withoutPrefix(e.what()) << "\n";
        return 1;
    }
}
