#pragma once
// Values and records as text, the way torvek-cli's dump prints them: JSON lines and CSV.
// The export writes its CSV and JSON-lines files through the same writer, and takes its
// ISO dates and exact decimals from here, so that every target agrees with dump.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codepage/CodePage.h"
#include "engine/cursor/TTable.h"
#include "engine/table/Value.h"
#include "xlat/xlatec.h"

namespace torvek::exporter {

// A JSON string literal of UTF-8 text, quotes included.
std::string jsonString(std::string_view s);
std::string base64(const std::string& in);
// ISO 8601: 2024-03-01, 13:05:09 (.250 when there are milliseconds), and the two joined by T.
std::string isoDate(int64_t days);
std::string isoTime(int64_t ms);
std::string isoDateTime(int64_t ms);
// The shortest text that reads back as the same double.
std::string number(double f);
// An exact decimal (ValueKind::Decimal) as a JSON number: no bare ".5", no "5.".
std::string decimalText(const Value& v);
// Text as UTF-8, with the ten DOS 861 letters repaired when `letters` is given.
std::string textOf(const std::u16string& s, const Char_Xlat* letters);
// The bytes of a single-byte code page as UTF-8, a table made once per table: text read
// straight from a record's bytes, with no value built on the way.
class ByteText {
  public:
    ByteText(const CodePage& cp, const Char_Xlat* letters);
    void append(std::string& out, std::string_view bytes) const {
        for (const char c : bytes) {
            const Entry& e = utf8_[static_cast<uint8_t>(c)];
            out.append(e.bytes, e.len);
        }
    }

  private:
    struct Entry {
        char bytes[4];
        uint8_t len = 0;
    };
    Entry utf8_[256];
};

// A value in its plain machine form; `quoted` tells whether JSON needs quotes around it.
std::string plainValue(const Value& v, bool& quoted, bool& isNull,
                       const Char_Xlat* letters = nullptr);

// How a field can be read straight from a record's bytes, with no value built on the way:
// text of a single-byte code page (not one a null flag can blank), and a dBASE table's
// plain numbers, dates and logicals. Value: through the field's value.
enum class RawWay : uint8_t { Value, Text, Number, Date, Logical };
RawWay rawWayOf(TTable& t, int field);

// A dBASE number, date or logical read from its bytes (`p`, the field's `width` bytes).
// Each gives false when the bytes are not in the plain form, which only the field's value
// reads right; blank tells a field with nothing in it.
// A number: its text, trimmed, when that text is its own canonical form (see plainNumber).
bool rawNumber(const char* p, uint32_t width, std::string_view& text, bool& blank);
// A date: days since 1970-01-01.
bool rawDate(const char* p, int64_t& days, bool& blank);
// A logical: 1 or 0 (blank for '?', a space and anything else).
bool rawLogical(const char* p, int64_t& value, bool& blank);

// Writes records as dump and print show them. Text of a single-byte code page goes from
// the record's bytes to UTF-8 through tables made once per table, and a dBASE table's
// plain numbers, dates and logicals are written from their bytes as their values would
// be, with no value built on the way; every other field goes through its value.
class RecordWriter {
  public:
    explicit RecordWriter(TTable& t, const Char_Xlat* letters = nullptr)
        : t_(t), letters_(letters), deletedColumn_(t.ShowDeleted()) {
        const CodePage& cp = t.File()->codePage();
        bool rawText = false;
        for (int i = 0; i < t.FieldCount(); ++i) {
            const FieldDef& d = t.Fields(i)->Def();
            Column c;
            c.jsonName = jsonString(textOf(d.name, letters)) + ":";
            c.offset = d.offset < 0 ? 0 : static_cast<uint32_t>(d.offset);
            c.width = static_cast<uint32_t>(d.width);
            c.way = rawWayOf(t, i);
            rawText |= c.way == Way::Text;
            columns_.push_back(std::move(c));
        }
        if (!rawText) return;
        for (int b = 0; b < 256; ++b) {
            const std::string u =
                textOf(std::u16string(1, cp.toUnicode(static_cast<uint8_t>(b))), letters);
            const std::string j = jsonString(u);
            Byte& e = bytes_[b];
            e.utf8Len = static_cast<uint8_t>(u.size());
            std::memcpy(e.utf8, u.data(), u.size());
            e.jsonLen = static_cast<uint8_t>(j.size() - 2);
            std::memcpy(e.json, j.data() + 1, j.size() - 2);
            e.csvSpecial = u.size() == 1 && csvSpecial(u[0]);
        }
    }

    void appendCsvHeader(std::string& out) const {
        for (int i = 0; i < t_.FieldCount(); ++i) {
            if (i) out += ',';
            appendCsvCell(out, textOf(t_.Fields(i)->FieldName(), letters_));
        }
        if (deletedColumn_) out += t_.FieldCount() ? ",_deleted" : "_deleted";
        out += '\n';
    }
    void appendCsv(std::string& out) {
        const uint8_t* rec = t_.ActiveBuffer();
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (i) out += ',';
            const Column& c = columns_[i];
            if (c.way == Way::Text) {
                appendCsvText(out, t_.File()->rawText(rec, static_cast<int>(i)));
                continue;
            }
            if (inPlace(c, rec, out, false)) continue;
            bool quoted, isNull;
            TField* f = t_.Fields(static_cast<int>(i));
            appendCsvCell(out, plainValue(f->AsValue(), quoted, isNull, letters_));
        }
        if (deletedColumn_) {
            if (!columns_.empty()) out += ',';
            out += t_.IsDeleted() ? "true" : "false";
        }
        out += '\n';
    }
    void appendJson(std::string& out) {
        const uint8_t* rec = t_.ActiveBuffer();
        out += '{';
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (i) out += ',';
            const Column& c = columns_[i];
            out += c.jsonName;
            if (c.way == Way::Text) {
                appendJsonText(out, t_.File()->rawText(rec, static_cast<int>(i)));
                continue;
            }
            if (inPlace(c, rec, out, true)) continue;
            bool quoted, isNull;
            TField* f = t_.Fields(static_cast<int>(i));
            const std::string text = plainValue(f->AsValue(), quoted, isNull, letters_);
            out += isNull ? "null" : (quoted ? jsonString(text) : text);
        }
        if (deletedColumn_) {
            if (!columns_.empty()) out += ',';
            out += t_.IsDeleted() ? "\"_deleted\":true" : "\"_deleted\":false";
        }
        out += "}\n";
    }

  private:
    using Way = RawWay;
    struct Column {
        Way way = Way::Value;
        uint32_t offset = 0, width = 0;
        std::string jsonName;  // "name":
    };
    // A byte of the table's code page as UTF-8, and as the inside of a JSON string.
    struct Byte {
        char utf8[4];
        char json[8];
        uint8_t utf8Len = 0, jsonLen = 0;
        bool csvSpecial = false;
    };

    static bool csvSpecial(char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }

    static void appendCsvCell(std::string& out, const std::string& s) {
        bool special = false;
        for (const char c : s) special |= csvSpecial(c);
        if (!special) {
            out += s;
            return;
        }
        out += '"';
        for (char c : s) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    void appendCsvText(std::string& out, std::string_view bytes) const {
        bool special = false;
        for (const char c : bytes) special |= bytes_[static_cast<uint8_t>(c)].csvSpecial;
        if (special) out += '"';
        for (const char c : bytes) {
            const Byte& e = bytes_[static_cast<uint8_t>(c)];
            if (special && e.utf8Len == 1 && e.utf8[0] == '"') out += '"';
            out.append(e.utf8, e.utf8Len);
        }
        if (special) out += '"';
    }
    void appendJsonText(std::string& out, std::string_view bytes) const {
        if (bytes.empty()) {
            out += "null";
            return;
        }
        out += '"';
        for (const char c : bytes) {
            const Byte& e = bytes_[static_cast<uint8_t>(c)];
            out.append(e.json, e.jsonLen);
        }
        out += '"';
    }

    // A dBASE number, date or logical written straight from its bytes when they are in the
    // plain form, exactly as its value would be written; false leaves it to the value.
    static bool inPlace(const Column& c, const uint8_t* rec, std::string& out, bool json) {
        const char* p = reinterpret_cast<const char*>(rec + c.offset);
        const char* const null = json ? "null" : "";
        bool blank = false;
        switch (c.way) {
            case Way::Number: {
                std::string_view text;
                if (!rawNumber(p, c.width, text, blank)) return false;
                if (blank)
                    out += null;
                else
                    out.append(text);
                return true;
            }
            case Way::Date: {
                int64_t days = 0;
                if (!rawDate(p, days, blank)) return false;
                if (blank) {
                    out += null;
                    return true;
                }
                const char iso[10] = {p[0], p[1], p[2], p[3], '-', p[4], p[5], '-', p[6], p[7]};
                if (json) out += '"';
                out.append(iso, 10);
                if (json) out += '"';
                return true;
            }
            case Way::Logical: {
                int64_t v = 0;
                rawLogical(p, v, blank);
                out += blank ? null : (v ? "true" : "false");
                return true;
            }
            default: return false;
        }
    }
    TTable& t_;
    const Char_Xlat* letters_;
    // With the cursor showing deleted records: a last column, _deleted, true or false.
    bool deletedColumn_;
    std::vector<Column> columns_;
    Byte bytes_[256];
};

}  // namespace torvek::exporter
