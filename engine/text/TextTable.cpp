/*
 * Presents a text file with its schema as a read-only table of fixed-size records. Opening parses
 * the schema, picks the code page, lays out one slot per field and then indexes the lines. Reading
 * a record walks from a checkpoint, or from the last record read, to its line and splits that line
 * into the slots; value() later turns the slot's text into a typed value. The index pass and the
 * later walk must agree on which lines are empty and so not counted, or positions would shift.
 * Reads share one window and a remembered position, so calls on the same object must not overlap.
 */
#include "engine/text/TextTable.h"

#include <algorithm>
#include <cstring>

#include "engine/codepage/CodePage.h"
#include "engine/io/Path.h"
#include "engine/table/Errors.h"
#include "engine/text/TextValues.h"

namespace torvek::text {

namespace {

constexpr size_t kReadChunk = 1u << 20;
// A line longer than this is not a record of a text table but a file of something else.
constexpr size_t kMaxLine = 1u << 20;
// Non-text fields keep their text in the record; a date with its time needs this much.
constexpr size_t kMinValueSlot = 32;
// Every so many records the index keeps where a record starts; a record is found from the
// nearest of them, so that the index stays small for files of very many short lines.
constexpr uint32_t kCheckpointEvery = 32;

// Trailing blanks are removed in both cases, leading ones only with `front`: "  ab  " becomes "
// ab" for a text field and "ab" for the other types.
std::string_view trimmed(std::string_view s, bool front) {
    while (front && !s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

TextTable::TextTable(const std::string& path, const OpenOptions& opts) : path_(path) {
    io::FileSystem& fs = opts.fs ? *opts.fs : io::systemFileSystem();
    const std::string schemaPath = io::findCompanion(fs, path, ".SCH");
    if (schemaPath.empty())
        throw EDatabaseError(path + ": a text table needs its schema file " + io::stemOf(path) +
                             ".SCH beside it, and there is none");
    auto schemaFile = fs.Open(schemaPath, false);
    const uint64_t schemaSize = schemaFile->Size();
    // Checked before the buffer is allocated, so an oversized file beside the table costs no
    // memory.
    if (schemaSize > (1u << 20))
        throw CorruptTable(schemaPath + ": the schema file is too large to be a schema");
    std::string schemaBytes(static_cast<size_t>(schemaSize), '\0');
    schemaFile->ReadExact(0, schemaBytes.size(), schemaBytes.data());
    schema_ = parseTextSchema(schemaPath, schemaBytes);

    const OpenOptions& s = opts;
    const int charsetCp = textCharsetCodePage(schema_.charset);
    int number = s.defaultCodePage;
    info_.codePageSource = "default: the schema names no character set";
    // The order of precedence is the override, then the schema's character set if it is known and
    // supported, then the default. A character set that cannot be used does not stop the open; the
    // reason is recorded in codePageSource.
    if (s.overrideCodePage != 0) {
        number = s.overrideCodePage;
        info_.codePageSource = "override setting";
    } else if (charsetCp != 0 && CodePage::isSupported(charsetCp)) {
        number = charsetCp;
        info_.codePageSource = "schema character set '" + schema_.charset + "'";
    } else if (!schema_.charset.empty()) {
        info_.codePageSource =
            "default: the schema's character set '" + schema_.charset + "' is not known";
    }
    cp_ = &CodePage::get(number);
    info_.codePage = number;

    // defs_, slotOffset_ and slotWidth_ grow in step with the schema's fields, so one field index
    // serves all four.
    for (const auto& f : schema_.fields) {
        FieldDef d;
        d.name = cp_->decode(f.name);
        d.type = f.type;
        d.nativeType = f.typeName;
        d.size = f.type == ftString ? f.width : 0;
        d.decimals = f.decimals;
        d.width = f.width;
        d.nullable = true;
        defs_.push_back(std::move(d));
        // A text field of width 10 followed by a Float of width 20 gives slots at 0 and 10 with
        // widths 10 and 32, and a record of 42 bytes.
        const size_t width = f.type == ftString
                                 ? static_cast<size_t>(f.width)
                                 : std::max<size_t>(static_cast<size_t>(f.width), kMinValueSlot);
        slotOffset_.push_back(recordSize_);
        slotWidth_.push_back(width);
        recordSize_ += width;
    }

    file_ = fs.Open(path, false);
    fileSize_ = file_->Size();
    // Needs file_ and fileSize_ set, and has to run before count_ is copied into info_ below.
    indexLines();

    info_.format = "Text";
    info_.version = schema_.fixed ? "text, fixed-length fields" : "text, delimited fields";
    info_.physicalRecords = count_;
    info_.companions.push_back(io::fileNameOf(schemaPath));
    info_.readOnly = true;
    info_.readOnlyReason = opts.readOnly ? "opened read-only" : "text tables are read-only";
}

// Counts the non-empty lines and notes the start of every 32nd, reading the file in chunks; a line
// may span several of them.
void TextTable::indexLines() {
    uint64_t count = 0;
    auto addLine = [&](uint64_t start, uint64_t len) {
        if (len > kMaxLine)
            throw CorruptTable(path_ + ": line " + std::to_string(count + 1) +
                               " is longer than a text table's record can be");
        // Empty lines (at the end, mostly) are no records.
        if (len == 0) return;
        // Tested before the count goes up, so entry k is the start of record 32 * k.
        if (count % kCheckpointEvery == 0) checkpoints_.push_back(start);
        // The limit makes the cast to 32 bits below lossless. It also keeps every position under
        // UINT32_MAX, which lastPos_ uses for "nothing read yet".
        if (++count > UINT32_MAX) throw CorruptTable(path_ + ": the text table has too many lines");
    };
    std::string buf(kReadChunk, '\0');
    uint64_t lineStart = 0;
    char prev = 0;
    for (uint64_t off = 0; off < fileSize_;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), fileSize_ - off));
        const size_t got = file_->Read(off, want, buf.data());
        if (got == 0) break;
        for (const char* p = buf.data();
             (p = static_cast<const char*>(std::memchr(p, '\n', got - (p - buf.data())))); ++p) {
            // `prev` is the last byte of the chunk before; without it, a '\r' ending one chunk and
            // its '\n' opening the next would leave the '\r' in the line's length.
            const uint64_t at = off + static_cast<uint64_t>(p - buf.data());
            // The carriage return of a DOS line end is no part of the record.
            const char before = p > buf.data() ? p[-1] : prev;
            addLine(lineStart, at - lineStart - (before == '\r' && at > lineStart ? 1 : 0));
            lineStart = at + 1;
        }
        prev = buf[got - 1];
        off += got;
        // Stops a file without line ends early instead of reading it to its end.
        if (off - lineStart > kMaxLine) addLine(lineStart, off - lineStart);  // throws
    }
    // After a final '\n', lineStart equals the file size and there is no further record.
    if (lineStart < fileSize_) addLine(lineStart, lastLineLength(lineStart));
    count_ = static_cast<uint32_t>(count);
    checkpoints_.shrink_to_fit();
}

// The last line has no line end; DOS files may close it with an end-of-file mark.
uint64_t TextTable::lastLineLength(uint64_t start) {
    // At most two bytes are dropped: "abc\r" plus 0x1A has length 3, and a last line holding only
    // the mark has length 0 and is no record.
    uint64_t len = fileSize_ - start;
    char tail[1];
    for (int k = 0; k < 2 && len > 0; ++k) {
        file_->ReadExact(start + len - 1, 1, tail);
        if (tail[0] != '\r' && tail[0] != 0x1A) break;
        --len;
    }
    return len;
}

bool TextTable::nextLine(uint64_t off, uint64_t& start, size_t& len, uint64_t& after) {
    while (off < fileSize_) {
        // Look for the line end in what is at hand, then in as much as a line may hold.
        size_t n = static_cast<size_t>(std::min<uint64_t>(fileSize_ - off, 64 * 1024));
        const char* p = bytesAt(off, n);
        const void* nl = std::memchr(p, '\n', n);
        if (!nl && n < fileSize_ - off) {
            // Two bytes more than the longest line, to leave room for its "\r\n".
            n = static_cast<size_t>(std::min<uint64_t>(fileSize_ - off, kMaxLine + 2));
            // bytesAt may have refilled the window, so both pointers have to be taken again.
            p = bytesAt(off, n);
            nl = std::memchr(p, '\n', n);
        }
        if (nl) {
            len = static_cast<size_t>(static_cast<const char*>(nl) - p);
            // Computed before the '\r' is taken off `len`; afterwards it would point one byte
            // short.
            after = off + len + 1;
            if (len > 0 && p[len - 1] == '\r') --len;
        } else {
            // Reached at the file's last line, or when a line is longer than allowed. In the
            // second case more than kMaxLine + 2 bytes remain and at most two are dropped, so the
            // check below throws.
            len = static_cast<size_t>(lastLineLength(off));
            after = fileSize_;
        }
        start = off;
        if (len > kMaxLine) throw CorruptTable(path_ + ": the file changed while it was read");
        if (len > 0) return true;
        off = after;
    }
    return false;
}

// The pointer is valid until the next call that refills the window. A refill starts at `off` and
// takes up to 64 KB even for a small `n`, so that neighbouring lines need no new read.
const char* TextTable::bytesAt(uint64_t off, size_t n) {
    if (off < windowStart_ || off + n > windowStart_ + window_.size()) {
        windowStart_ = off;
        window_.resize(
            std::max(n, std::min<size_t>(64 * 1024, static_cast<size_t>(fileSize_ - off))));
        window_.resize(file_->Read(off, window_.size(), window_.data()));
        if (window_.size() < n) throw CorruptTable(path_ + ": the file changed while it was read");
    }
    return window_.data() + (off - windowStart_);
}

// Text longer than the slot is cut, and a shorter one gets no terminator here: it relies on the
// zeros splitLine wrote first.
void TextTable::putField(uint8_t* rec, size_t field, std::string_view text) const {
    const size_t n = std::min(text.size(), slotWidth_[field]);
    std::memcpy(rec + slotOffset_[field], text.data(), n);
}

void TextTable::splitLine(std::string_view line, uint8_t* rec) const {
    std::memset(rec, 0, recordSize_);
    const size_t nf = schema_.fields.size();
    if (schema_.fixed) {
        for (size_t i = 0; i < nf; ++i) {
            const auto& f = schema_.fields[i];
            const size_t off = static_cast<size_t>(f.offset);
            // A line that ends before this column leaves the slot zero, which reads as blank; a
            // line that ends inside the column gives what is there.
            if (off >= line.size()) continue;
            std::string_view text = line.substr(off, static_cast<size_t>(f.width));
            putField(rec, i, trimmed(text, f.type != ftString));
        }
        return;
    }
    const char delim = schema_.delimiter, sep = schema_.separator;
    size_t pos = 0;
    std::string quoted;
    // `pos` is line.size() + 1 once the line is used up, and the fields left stay blank. After a
    // trailing separator it equals line.size(), which stands for one more, empty field.
    for (size_t i = 0; i < nf && pos <= line.size(); ++i) {
        const bool isText = schema_.fields[i].type == ftString;
        // Blanks are skipped only to look for a delimiter. An undelimited value is still cut from
        // `pos`, so a text field keeps its leading blanks.
        size_t p = pos;
        while (p < line.size() && line[p] == ' ' && sep != ' ') ++p;
        if (p < line.size() && line[p] == delim) {
            // A delimited value; a doubled delimiter inside stands for one.
            quoted.clear();
            ++p;
            // With '"' as delimiter, "Smith ""Jr""" gives Smith "Jr", and separators inside are
            // plain text. Without a closing delimiter the value runs to the end of the line.
            while (p < line.size()) {
                if (line[p] == delim) {
                    if (p + 1 < line.size() && line[p + 1] == delim) {
                        quoted += delim;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                quoted += line[p++];
            }
            // Whatever stands between the closing delimiter and the next separator is dropped.
            const size_t next = line.find(sep, p);
            pos = next == std::string_view::npos ? line.size() + 1 : next + 1;
            putField(rec, i, isText ? std::string_view(quoted) : trimmed(quoted, true));
        } else {
            const size_t next = line.find(sep, pos);
            std::string_view text = line.substr(
                pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
            pos = next == std::string_view::npos ? line.size() + 1 : next + 1;
            putField(rec, i, trimmed(text, !isText));
        }
    }
}

void TextTable::readRecord(uint32_t pos, uint8_t* buf) {
    if (pos >= count_)
        throw EDatabaseError(path_ + ": record position " + std::to_string(pos) +
                             " is out of range");
    // From the nearest checkpoint, or on from the last record read when that is closer.
    uint32_t at = pos / kCheckpointEvery * kCheckpointEvery;
    uint64_t off = checkpoints_[pos / kCheckpointEvery];
    // For position 70 the walk starts at record 64 and passes seven lines; if 69 was read last, it
    // starts at 70 and takes one. This keeps reading in order linear.
    if (lastPos_ != UINT32_MAX && lastPos_ < pos && lastPos_ >= at) {
        at = lastPos_ + 1;
        off = lastAfter_;
    }
    uint64_t start = 0, after = 0;
    size_t len = 0;
    for (;; ++at, off = after) {
        if (!nextLine(off, start, len, after))
            throw CorruptTable(path_ + ": the file changed while it was read");
        if (at == pos) break;
    }
    // Set only after the line was found, so a failed read leaves the earlier position usable.
    lastPos_ = pos;
    lastAfter_ = after;
    splitLine(std::string_view(bytesAt(start, len), len), buf);
}

void TextTable::scan(uint32_t from, uint32_t to,
                     const std::function<bool(uint32_t pos, const uint8_t* rec)>& fn) {
    // An end beyond the table is clamped, and a `from` at or past it calls nothing.
    to = std::min<uint32_t>(to, recordCount());
    // One buffer serves all records, so `fn` must copy whatever it wants to keep.
    std::vector<uint8_t> rec(recordSize_);
    for (uint32_t pos = from; pos < to; ++pos) {
        readRecord(pos, rec.data());
        if (!fn(pos, rec.data())) return;
    }
}

// The view points into `rec` and lives no longer than it. An index outside the fields throws from
// at().
std::string_view TextTable::slot(const uint8_t* rec, int field) const {
    const size_t f = static_cast<size_t>(field);
    const char* p = reinterpret_cast<const char*>(rec + slotOffset_.at(f));
    // A value that fills its slot has no zero after it, so the search is bounded by the slot's
    // width.
    const size_t n = strnlen(p, slotWidth_[f]);
    return {p, n};
}

Value TextTable::value(const uint8_t* rec, int field) {
    const std::string_view text = slot(rec, field);
    if (text.empty()) return Value::null();
    const TFieldType type = schema_.fields.at(static_cast<size_t>(field)).type;
    if (type == ftString) return Value::ofText(cp_->decode(text));
    // A value that does not read as its type shows blank rather than as something else.
    return parseTextValue(type, text).value_or(Value::null());
}

// Looks at the stored text only: a date slot holding "abc" is not blank, although value() gives
// null for it.
bool TextTable::isBlank(const uint8_t* rec, int field) const { return slot(rec, field).empty(); }

std::string_view TextTable::rawText(const uint8_t* rec, int field) const {
    if (schema_.fields.at(static_cast<size_t>(field)).type != ftString) return {};
    return slot(rec, field);
}

}  // namespace torvek::text
