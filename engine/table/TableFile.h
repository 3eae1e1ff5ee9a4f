#pragma once
// The storage interface one file format implements: the schema, the records in table
// order with cheap random access by position, and the decoding of field values. The
// cursor layer (TTable) is built on it and never parses a file itself.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/table/FieldType.h"
#include "engine/table/Value.h"

namespace torvek {

class CodePage;

struct FieldDef {
    std::u16string name;  // as decoded from the table
    TFieldType type = ftUnknown;
    int size = 0;            // characters (text), bytes (bytes), digits (numbers), else 0
    int decimals = 0;        // decimal places of fixed-point numbers
    std::string nativeType;  // the format's own type, e.g. "C", "N", "A", "$", "+"
    int width = 0;           // bytes the field takes in a record
    bool nullable = false;   // the format can mark this field null
    int offset = -1;         // byte offset in the raw record buffer, when fixed
};

struct TableInfo {
    std::string format;                // "dBASE", "Paradox", "Text"
    std::string version;               // e.g. "dBASE III PLUS with memo", "Paradox 7"
    int codePage = 0;                  // the code page text is decoded with
    std::string codePageSource;        // why: "language driver 0x1B", "default: no driver recorded"
    uint64_t physicalRecords = 0;      // records in the file, deleted ones included
    int keyFields = 0;                 // Paradox primary key fields, 0 if not keyed
    std::vector<std::string> indexes;  // index files that belong to the table
    std::vector<std::string> companions;  // other companion files seen beside it
    std::string memoFile;                 // memo/blob file, empty if none
    bool encrypted = false;
    bool readOnly = false;
    std::string readOnlyReason;
    // A production index that the table's header names but that is missing (dBASE): the
    // table stays read-only until it is detached (detachMissingIndex) or found again.
    std::string missingIndex;
    std::vector<std::string> notes;    // anything else worth telling (damage worked around)
    std::vector<std::string> details;  // how the file is laid out, for the curious: no warning
};

enum class ChangeKind { Update, Insert, Append, Delete };

// A record being edited: its raw bytes, plus the new values of memo and blob fields,
// which go to their own file when the record is posted.
struct RecordEdit {
    std::vector<uint8_t> rec;
    std::map<int, Value> blobs;
};

class TableFile {
  public:
    virtual ~TableFile() = default;

    virtual const TableInfo& info() const = 0;
    virtual const std::vector<FieldDef>& fields() const = 0;
    virtual const CodePage& codePage() const = 0;

    // Records in table order: the live ones (dBASE: not marked deleted). A format that
    // learns which records are live as it reads them (dBASE deletion flags) reads the
    // rest of the flags first; recordCountBound() does not.
    virtual uint32_t recordCount() const = 0;
    // The records there are as far as the table has been read: the true count when
    // recordCountFinal(), until then the most there can be.
    virtual uint32_t recordCountBound() const { return recordCount(); }
    // Size of a raw record buffer.
    virtual size_t recordSize() const = 0;
    // Copies the raw record at `pos` (0-based, table order) into `buf`.
    virtual void readRecord(uint32_t pos, uint8_t* buf) = 0;
    // Visits records [from, to) in table order with large reads; stops when fn returns false.
    virtual void scan(uint32_t from, uint32_t to,
                      const std::function<bool(uint32_t pos, const uint8_t* rec)>& fn) = 0;

    // The record number a user sees for `pos` (dBASE: physical record number from 1).
    virtual int64_t recNo(uint32_t pos) const = 0;
    // Whether a cursor numbers its records by recNo (the format's own numbers, which a
    // filter does not change) rather than by their place in the cursor's view.
    virtual bool numbersRecordsInFile() const { return false; }
    // A stable identity of the record at `pos`, for bookmarks, and the way back (-1: gone).
    virtual uint64_t recordId(uint32_t pos) const = 0;
    virtual int64_t positionOf(uint64_t id) const = 0;

    // Decodes field `field` of a raw record; memo and blob contents are read from their file.
    virtual Value value(const uint8_t* rec, int field) = 0;
    virtual bool isBlank(const uint8_t* rec, int field) const = 0;
    // For ftString fields: the stored bytes without padding, in the table's code page.
    virtual std::string_view rawText(const uint8_t* rec, int field) const = 0;
    // For ftString fields kept at a fixed place in the record with nothing but pad bytes
    // (spaces or NULs) after the text: where. rawText() is then those `width` bytes from
    // `offset` without their trailing pad bytes. False for any other field.
    virtual bool fixedText(int field, uint32_t& offset, uint32_t& width) const { return false; }

    // Fast path for filters over numeric fields: the value as a double without building a
    // Value. Returns false when the format has no fast path for this field (the caller
    // then uses value()); sets isNull for a blank field.
    virtual bool fastNumber(const uint8_t* rec, int field, double& out, bool& isNull) const {
        return false;
    }

    // Another cursor or program may have changed the table since it was read: formats
    // that can tell (a change counter, the record count, the file size) re-read what they
    // keep in memory. Returns true when something changed.
    virtual bool refresh() { return false; }

    // Makes recordCount() and info() final. Formats that find their records as they go
    // (the Paradox block chain) read as far as it takes to know the true count, and note
    // a header that says otherwise; the rest know it from the start.
    virtual void settleRecordCount() {}
    // Whether recordCountBound() is the true count yet.
    virtual bool recordCountFinal() const { return true; }
    // One bounded step towards a final count, for a program that settles it while it is
    // idle; returns recordCountFinal().
    virtual bool settleRecordCountStep() {
        settleRecordCount();
        return recordCountFinal();
    }
    // Reads as far as it takes to tell whether the record at `pos` exists, and says so.
    // recordCountBound() is then above `pos` exactly when it does.
    virtual bool reach(uint32_t pos) const { return pos < recordCountBound(); }

    // --- orders of the table's indexes ---------------------------------------------------
    // The names of the indexes that can put the records in their order (indexOrder); the
    // table's own order (a keyed table's primary key) is not among them.
    virtual std::vector<std::string> indexNames() { return {}; }
    // The table positions of every record, in the order of the index called `name` (case
    // ignored). Throws EDatabaseError saying why when no index has that name or the index
    // cannot tell the order of every record.
    virtual std::vector<uint32_t> indexOrder(const std::string& name);

    // --- records marked deleted ------------------------------------------------------------
    // A format whose deletions only mark the record (dBASE) can show the marked records
    // too. With showDeleted on, table order holds every record of the file, deleted ones
    // in their places, and positions, counts and scans count them all; isDeleted tells
    // them apart. The other formats have no such records and ignore the option.
    virtual bool canShowDeleted() const { return false; }
    virtual void setShowDeleted(bool) {}
    virtual bool showsDeleted() const { return false; }
    // Whether a raw record (as readRecord gives it) is marked deleted.
    virtual bool isDeleted(const uint8_t*) const { return false; }
    // Why the deleted record at `pos` (shown with showDeleted) cannot be made live again
    // now; empty when it can.
    virtual std::string recallRefusal(uint32_t pos) const;
    // Clears the deletion mark of the record at `pos`, one journalled change with its
    // indexes; its position stays.
    virtual void recall(uint32_t pos);

    // --- changing the table ------------------------------------------------------------
    // Formats that can change a table override all of these. Every change is all or
    // nothing: after a crash or an I/O error the files hold the table as it was before
    // the change or as it is after it.

    // Why this table cannot be changed at all; empty when it can.
    virtual std::string writeRefusal() const;
    // Why this particular change cannot be made safely (an index that would go stale, a
    // key rule); empty when it can. `edit` is the changed record (Update, Insert,
    // Append) and `pos` the record concerned (Update, Insert, Delete).
    virtual std::string changeRefusal(ChangeKind kind, uint32_t pos, const RecordEdit* edit) const {
        return {};
    }
    // A new, blank record.
    virtual void blankRecord(RecordEdit& e) const;
    // Stores a value in an edit; throws EDatabaseError when it does not fit the field
    // (too long, out of range, a character the table's code page cannot hold).
    virtual void setValue(RecordEdit& e, int field, const Value& v);
    // The change itself; returns the record's position in table order afterwards.
    virtual uint32_t update(uint32_t pos, const RecordEdit& e);
    virtual uint32_t insert(uint32_t pos, const RecordEdit& e);  // before `pos`
    virtual uint32_t append(const RecordEdit& e);
    virtual void remove(uint32_t pos);
};

namespace io {
class FileSystem;
}
struct PasswordBook;

struct OpenOptions {
    // Open for reading only, even when the table could be changed.
    bool readOnly = false;
    // Where the files are; nullptr means the real file system. Tests pass one that can
    // fail or lose power.
    io::FileSystem* fs = nullptr;
    // Code page for dBASE tables whose language driver byte is 0, Paradox tables too old
    // to record one, and text tables whose schema names none.
    int defaultCodePage = 437;
    // When non-zero, the table is decoded with this code page whatever it says.
    int overrideCodePage = 0;
    // Where the password of a protected table comes from, and where a new one is kept;
    // nullptr: a protected table cannot be opened.
    PasswordBook* passwords = nullptr;
};

}  // namespace torvek
