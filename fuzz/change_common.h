#pragma once
// The part the change fuzzers share: a table in an in-memory file system is changed the
// way a user would through the cursor (updates, inserts, appends, deletes, values of many
// lengths, reopening), driven by operation bytes.
//
// What must hold on any input, however damaged:
// - a change the engine refuses (EDatabaseError) leaves every file byte for byte as it
//   was, unless the table says it is broken (a failed write);
// - a change it makes is exactly that change: reopening the files shows the records of a
//   plain list to which the same change was made;
// - nothing else happens: no crash, no sanitizer report, no other exception.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/formats/OpenTable.h"
#include "engine/io/MemFileSystem.h"
#include "engine/table/Errors.h"
#include "engine/table/Passwords.h"
#include "engine/table/TableFile.h"

namespace fuzzchange {

using Files = std::map<std::string, std::vector<uint8_t>>;
using Records = std::vector<std::vector<uint8_t>>;

inline Files snapshot(torvek::io::MemFileSystem& fs, const std::vector<std::string>& names) {
    Files out;
    for (const auto& n : names)
        if (fs.Exists(n)) out[n] = fs.Contents(n);
    return out;
}

inline void readAll(torvek::TableFile& t, Records& out) {
    out.assign(t.recordCount(), std::vector<uint8_t>(t.recordSize()));
    for (uint32_t i = 0; i < t.recordCount(); ++i) t.readRecord(i, out[i].data());
}

struct Ops {
    const uint8_t* p;
    size_t n;
    size_t at = 0;
    bool more() const { return at < n; }
    uint8_t next() { return at < n ? p[at++] : 0; }
};

// A value for field `f` made from the operation bytes: text, a number, a date or bytes.
inline torvek::Value valueFor(const torvek::FieldDef& f, Ops& ops) {
    const uint8_t a = ops.next(), b = ops.next();
    switch (f.type) {
        case ftString:
            return torvek::Value::ofText(
                std::u16string(a % 12, static_cast<char16_t>(u'a' + b % 26)));
        case ftMemo:
        case ftFmtMemo:
        case ftBlob:
        case ftGraphic:
        case ftParadoxOle:
        case ftDBaseOle:
            // Lengths around the leaders, the small-blob and the block sizes.
            return torvek::Value::ofBytes(
                std::string(size_t{a} * 37 + b, static_cast<char>('A' + b % 26)));
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftLargeint: return torvek::Value::ofInt(static_cast<int8_t>(a) * 7 + b);
        case ftFloat:
        case ftCurrency:
        case ftBCD: return torvek::Value::ofFloat((static_cast<int8_t>(a) * 256 + b) / 4.0);
        case ftBoolean: return torvek::Value::ofBool(a & 1);
        case ftDate: return torvek::Value::ofDate(700000 + a * 256 + b);
        default: return torvek::Value::null();
    }
}

// Runs the operations on the table at `table`; `files` are the paths whose bytes a
// refused change must leave alone.
inline void run(torvek::io::MemFileSystem& fs, const std::string& table,
                const std::vector<std::string>& files, Ops ops,
                torvek::PasswordBook* passwords = nullptr) {
    torvek::OpenOptions writable;
    writable.fs = &fs;
    writable.passwords = passwords;
    torvek::OpenOptions readOnly = writable;
    readOnly.readOnly = true;
    std::unique_ptr<torvek::TableFile> t;
    Records model;
    try {
        t = torvek::openTableFile(table, writable);
        readAll(*t, model);
    } catch (const torvek::io::Error&) {
        return;  // a refused table, or one that cannot be read through
    }
    while (ops.more()) {
        const uint8_t op = ops.next();
        const uint32_t n = t->recordCount();
        const uint32_t pos = n ? ops.next() % n : 0;
        const Files before = snapshot(fs, files);
        uint32_t at = 0;
        int kind = op % 6;
        try {
            if (kind == 5) {
                t.reset();
                t = torvek::openTableFile(table, writable);
                continue;
            }
            const auto& defs = t->fields();  // the table may have been opened again
            torvek::RecordEdit e;
            if (kind == 0 || kind == 4) {
                if (n == 0) continue;
                e.rec = model[pos];
            } else {
                t->blankRecord(e);
            }
            // Up to two fields get new values; kind 4 prefers a blob field.
            for (int k = 0; k < 2 && !defs.empty(); ++k) {
                int f = ops.next() % static_cast<int>(defs.size());
                if (kind == 4)
                    for (int g = 0; g < static_cast<int>(defs.size()); ++g)
                        if (defs[static_cast<size_t>(g)].type == ftMemo ||
                            defs[static_cast<size_t>(g)].type == ftBlob)
                            f = g;
                try {
                    t->setValue(e, f, valueFor(defs[static_cast<size_t>(f)], ops));
                } catch (const torvek::io::Error&) {
                    // A value the field cannot take: the record keeps the old one.
                }
            }
            switch (kind) {
                case 0:
                case 4: at = t->update(pos, e); break;
                case 1: at = t->insert(pos, e); break;
                case 2: at = t->append(e); break;
                case 3: t->remove(pos); break;
            }
        } catch (const torvek::io::Error&) {
            if (!t) return;  // the reopen was refused
            if (!t->writeRefusal().empty() && snapshot(fs, files) != before) {
                // A broken table (a failed write) may have changed files; nothing to check.
                return;
            }
            if (snapshot(fs, files) != before) __builtin_trap();  // a refused change wrote
            continue;
        }
        // The change was made: the list gets the same change.
        try {
            if (kind == 3) {
                model.erase(model.begin() + pos);
            } else {
                std::vector<uint8_t> rec(t->recordSize());
                t->readRecord(at, rec.data());
                if (kind == 0 || kind == 4) model.erase(model.begin() + pos);
                if (at > model.size()) __builtin_trap();
                model.insert(model.begin() + at, rec);
            }
            auto fresh = torvek::openTableFile(table, readOnly);
            Records now;
            readAll(*fresh, now);
            if (now != model) __builtin_trap();  // the files do not hold what was made
        } catch (const torvek::io::Error&) {
            __builtin_trap();  // a table we changed can no longer be read
        }
    }
}

}  // namespace fuzzchange
