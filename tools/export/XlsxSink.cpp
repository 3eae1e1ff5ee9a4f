// An Excel workbook through libxlsxwriter: a sheet per table, the field names in a frozen
// first row, numbers, dates, times and timestamps as Excel's numbers with a number format.
// The workbook is written row by row (libxlsxwriter's constant-memory mode) to a file
// beside the target and put in place at the end.
#include <xlsxwriter.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <set>

#include "tools/export/RecordText.h"
#include "tools/export/Sink.h"

namespace torvek::exporter {

namespace {

namespace fs = std::filesystem;

// Going through u8string makes the path take the bytes as UTF-8; a plain std::string would be read
// in the system's narrow encoding, which on Windows cannot hold every name.
fs::path localPath(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// A sheet holds this many rows, the field names' row one of them.
constexpr uint64_t kRowsPerSheet = LXW_ROW_MAX;
// A cell holds this many characters.
constexpr size_t kCellChars = 32767;
// Excel's numbers are doubles, shown to 15 digits.
constexpr int kExcelDigits = 15;
// Days from 1970-01-01 back to Excel's day 0 (1899-12-30), valid from 1900-03-01 on.
constexpr int64_t kExcelDay0 = -25569;
// This is serial 61. Excel counts a 1900-02-29 that never was, so the serials of earlier days
// would be one off.
constexpr int64_t kFirstExcelDay = -25508;  // 1900-03-01
constexpr int64_t kLastExcelDay = 2932896;  // 9999-12-31

// Folds ASCII letters only, for the keys of sheets_: Excel takes sheet names that differ only in
// case as the same name.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Counts the bytes that start a character; UTF-8 continuation bytes are 10xxxxxx. "Jón" is four
// bytes long and gives 3.
size_t utf8Chars(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Gives the byte length of the first `chars` characters, so that a cut does not split one. For
// "Jón" and 2 it returns 3, the offset of the n; a string with no more characters than that gives
// its whole size.
size_t utf8Prefix(const std::string& s, size_t chars) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n++ == chars) return i;
    return s.size();
}

// Counts the digits from the first one that is not zero; sign and point are passed over. Closing
// zeros count only before the point: "0.00120" gives 2, "1200" and "1200.00" both give 4.
int significantDigits(const std::string& s) {
    int n = 0;
    bool started = false;
    size_t end = s.size();
    if (s.find('.') != std::string::npos)
        while (end > 0 && s[end - 1] == '0') --end;
    for (size_t i = 0; i < end; ++i) {
        if (s[i] < '0' || s[i] > '9') continue;
        if (s[i] != '0') started = true;
        if (started) ++n;
    }
    return n;
}

// The order of calls is open(), then for a table beginTable(), writeRecord() per record and
// commitTable() or rollbackTable(), and at last finish() or abandon(). wb_ is set from open()
// until the workbook is closed, and sheet_ only while a table is being written. Rows must go out
// in ascending order, because the constant-memory mode lets go of a row once a later one is begun.
class XlsxSink : public Sink {
  public:
    explicit XlsxSink(const ExportOptions& o)
        : o_(o), target_(localPath(o.target)), part_(localPath(o.target + ".part")) {}
    ~XlsxSink() override { abandon(); }

    void open() override {
        std::error_code ec;
        // Both refusals come before anything is created. With Replace the old target stays as it
        // was until finish() puts the new file in its place.
        if (o_.ifExists == IfExists::Append)
            throw std::runtime_error(
                "tables cannot be added to an Excel workbook: use "
                "--if-exists replace, or another file");
        if (o_.ifExists == IfExists::Fail && fs::exists(target_, ec))
            throw std::runtime_error(o_.target + " is there already (--if-exists replace)");
        lxw_workbook_options options = {};
        options.constant_memory = LXW_TRUE;
        // Zip64 lifts the 4 GB limit of the plain zip format that an .xlsx is packed in.
        options.use_zip64 = LXW_TRUE;
        partName_ = o_.target + ".part";
        wb_ = workbook_new_opt(partName_.c_str(), &options);
        if (!wb_) throw std::runtime_error("cannot write " + o_.target);
        // The formats belong to the workbook and go when it is closed, so none is freed here.
        header_ = workbook_add_format(wb_);
        format_set_bold(header_);
        date_ = workbook_add_format(wb_);
        format_set_num_format(date_, "yyyy-mm-dd");
        time_ = workbook_add_format(wb_);
        format_set_num_format(time_, "hh:mm:ss");
        timeMs_ = workbook_add_format(wb_);
        format_set_num_format(timeMs_, "hh:mm:ss.000");
        timestamp_ = workbook_add_format(wb_);
        format_set_num_format(timestamp_, "yyyy-mm-dd hh:mm:ss");
        timestampMs_ = workbook_add_format(wb_);
        format_set_num_format(timestampMs_, "yyyy-mm-dd hh:mm:ss.000");
        money_ = workbook_add_format(wb_);
        format_set_num_format(money_, "#,##0.00");
    }

    // A sheet's name: at most 31 letters, none of []:*?/\, not starting or ending with '.
    std::string fitName(const std::string& wanted, std::vector<std::string>& notes) override {
        std::string out;
        // Works byte by byte, which suits UTF-8 because the forbidden characters are all ASCII:
        // "a/b" becomes "a_b".
        for (char c : wanted) out += std::string("[]:*?/\\").find(c) != std::string::npos ? '_' : c;
        while (!out.empty() && out.front() == '\'') out.erase(0, 1);
        while (!out.empty() && out.back() == '\'') out.pop_back();
        if (utf8Chars(out) > LXW_SHEETNAME_MAX) out.resize(utf8Prefix(out, LXW_SHEETNAME_MAX));
        if (out.empty()) out = "table";
        if (out != wanted) notes.push_back("the sheet for " + wanted + " is named " + out);
        return out;
    }

    void beginTable(const TablePlan& plan, TTable& table, uint64_t records,
                    std::vector<std::string>& notes) override {
        // The order matters: long values are looked for before newSheet(), so that a refused table
        // leaves no sheet behind, and plan_ is set first because the refusal's message takes the
        // column's name from it.
        plan_ = plan;
        refuseLongValues(table);
        sheetRecords_ = records;
        sheetNumber_ = 1;
        textNumbers_ = 0;
        textDates_ = 0;
        blobs_ = 0;
        nulTexts_ = 0;
        newSheet(plan_.name);
        if (records + 1 > kRowsPerSheet) {
            // Rounds up, with the field names' row taken off each sheet: 1,048,576 records give
            // (1,048,576 + 1,048,574) / 1,048,575 = 2 sheets.
            const uint64_t sheets = (records + kRowsPerSheet - 2) / (kRowsPerSheet - 1);
            notes.push_back(std::to_string(records) + " records are more than a sheet holds (" +
                            std::to_string(kRowsPerSheet - 1) +
                            " under the field names): "
                            "written on " +
                            std::to_string(sheets) + " sheets, " + plan_.name +
                            " and the next ones numbered after it");
        }
    }

    void writeRecord(const std::vector<Cell>& cells) override {
        // Rows count from 0, so a row_ equal to the limit is already past the last row.
        if (row_ >= kRowsPerSheet)
            newSheet(plan_.name + " (" + std::to_string(++sheetNumber_) + ")");
        const auto row = static_cast<lxw_row_t>(row_);
        // A cell's index is also its column in plan_.columns, so the cells must follow the plan's
        // order and not outnumber it.
        for (size_t i = 0; i < cells.size(); ++i) write(row, static_cast<lxw_col_t>(i), cells[i]);
        // Moves on only after the whole record, so after a failure row_ is still the row that
        // rollbackTable() can put its mark in.
        ++row_;
    }

    void commitTable(std::vector<std::string>& notes) override {
        if (textNumbers_)
            notes.push_back(std::to_string(textNumbers_) +
                            " numbers have more digits than Excel keeps (15): written as text");
        if (textDates_)
            notes.push_back(std::to_string(textDates_) +
                            " dates or timestamps are outside Excel's (1900-03-01 to 9999-12-31): "
                            "written as text");
        if (nulTexts_)
            notes.push_back(
                std::to_string(nulTexts_) +
                " texts held NUL characters, which a cell cannot hold: written as spaces");
        if (blobs_)
            notes.push_back(std::to_string(blobs_) + " binary values written as base64 text");
        // With no sheet open, a later rollbackTable() marks nothing; the same holds after
        // refuseLongValues() has turned a table away.
        sheet_ = nullptr;
    }

    void rollbackTable() noexcept override {
        // A sheet cannot be taken out of a workbook being written: what it holds is marked
        // as cut short, and the report says the table failed.
        if (sheet_ && row_ > 1 && row_ < kRowsPerSheet)
            worksheet_write_string(sheet_, static_cast<lxw_row_t>(row_), 0,
                                   "(the table could not be read further: see the report)",
                                   header_);
        sheet_ = nullptr;
    }

    void finish() override {
        if (sheets_.empty()) {
            // A workbook needs a sheet.
            workbook_add_worksheet(wb_, nullptr);
        }
        // Closing frees the workbook even when it fails, so wb_ is cleared before anything can
        // throw, and abandon() does not close it a second time.
        const lxw_error err = workbook_close(wb_);
        wb_ = nullptr;
        std::error_code ec;
        if (err != LXW_NO_ERROR) {
            fs::remove(part_, ec);
            throw std::runtime_error("cannot write " + o_.target + ": " + lxw_strerror(err));
        }
        // The part file lies beside the target, so this is a rename within one folder and readers
        // do not meet a half-written target.
        fs::rename(part_, target_, ec);
        if (ec) throw std::runtime_error("cannot write " + o_.target + ": " + ec.message());
    }

    void abandon() noexcept override {
        if (!wb_) return;
        // Closing frees the workbook but also writes the file, so the removal has to come after
        // it.
        workbook_close(wb_);
        wb_ = nullptr;
        std::error_code ec;
        fs::remove(part_, ec);
    }

  private:
    // A value longer than a cell holds is refused with the table, before any of it is
    // written: a sheet cannot be taken back.
    void refuseLongValues(TTable& table) {
        // Picks the fields that could hold too much, so that a table without any is not read an
        // extra time. A declared size of 8191 gives 32,764 and is passed over; 8192 gives 32,768
        // and is checked.
        std::vector<int> longOnes;
        for (int i = 0; i < table.FieldCount(); ++i) {
            const TFieldType t = table.Fields(i)->Def().type;
            if (isBlobFieldType(t) ||
                table.Fields(i)->Def().size * 4 > static_cast<int>(kCellChars))
                longOnes.push_back(i);
        }
        if (longOnes.empty()) return;
        uint64_t record = 0;
        table.ForEachInView([&] {
            ++record;
            for (int i : longOnes) {
                const Value v = table.Fields(i)->AsValue();
                size_t chars = 0;
                // Binary values are measured as padded base64, four characters for every three
                // bytes begun: 24,573 bytes give 32,764 and fit, 24,574 give 32,768 and do not.
                if (v.kind == ValueKind::Text)
                    chars = v.text.size();  // UTF-16 units, as Excel counts
                else if (v.kind == ValueKind::Bytes)
                    chars = (v.bytes.size() + 2) / 3 * 4;
                if (chars > kCellChars)
                    throw std::runtime_error(
                        "record " + std::to_string(record) + " holds " + std::to_string(chars) +
                        " characters in " + plan_.columns[i].name +
                        ", more than an Excel cell holds (32,767): the table is left out");
            }
            return true;
        });
    }

    // Starts the sheet that the next records go to: picks its name, writes the field names in row
    // 0 and leaves row_ at 1. plan_ must be set by then, as the names come from it.
    void newSheet(const std::string& wanted) {
        std::string name = wanted;
        // With "Orders" in the workbook already, "orders" becomes "orders (2)", and if that is
        // taken too, "orders (3)".
        for (int n = 2; sheets_.count(lower(name)); ++n) {
            std::string suffix = " (" + std::to_string(n) + ")";
            std::string base = wanted;
            // A taken name of 31 characters is cut to 27 to make room for " (2)".
            if (utf8Chars(base) + suffix.size() > LXW_SHEETNAME_MAX)
                base.resize(utf8Prefix(base, LXW_SHEETNAME_MAX - suffix.size()));
            name = base + suffix;
        }
        if (utf8Chars(name) > LXW_SHEETNAME_MAX) name.resize(utf8Prefix(name, LXW_SHEETNAME_MAX));
        sheets_.insert(lower(name));
        sheet_ = workbook_add_worksheet(wb_, name.c_str());
        if (!sheet_) throw std::runtime_error("cannot add the sheet " + name);
        for (size_t i = 0; i < plan_.columns.size(); ++i)
            worksheet_write_string(sheet_, 0, static_cast<lxw_col_t>(i),
                                   plan_.columns[i].name.c_str(), header_);
        worksheet_freeze_panes(sheet_, 1, 0);
        row_ = 1;
    }

    void text(lxw_row_t r, lxw_col_t c, const std::string& s) {
        // libxlsxwriter takes C strings, which end at a NUL: NULs become spaces, with a note.
        if (s.find('\0') == std::string::npos) {
            worksheet_write_string(sheet_, r, c, s.c_str(), nullptr);
            return;
        }
        std::string copy = s;
        for (char& ch : copy)
            if (ch == '\0') ch = ' ';
        ++nulTexts_;
        worksheet_write_string(sheet_, r, c, copy.c_str(), nullptr);
    }

    // Writes a number only when the whole text parses and has at most 15 significant digits:
    // "1234.50" goes out as a number, while a value of 16 digits becomes text, which keeps them
    // all.
    void decimal(lxw_row_t r, lxw_col_t c, const std::string& s) {
        double d = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
        if (ec == std::errc() && p == s.data() + s.size() && significantDigits(s) <= kExcelDigits) {
            worksheet_write_number(sheet_, r, c, d, nullptr);
            return;
        }
        ++textNumbers_;
        text(r, c, s);
    }

    void write(lxw_row_t r, lxw_col_t c, const Cell& cell) {
        const Column& col = plan_.columns[c];
        switch (cell.kind) {
            case Cell::Kind::Null: return;  // an empty cell
            case Cell::Kind::Int:
                // A Boolean column may come as an integer; any value but 0 is true.
                if (col.type == ColumnType::Boolean) {
                    worksheet_write_boolean(sheet_, r, c, cell.i != 0, nullptr);
                } else if (significantDigits(std::to_string(cell.i)) > kExcelDigits) {
                    ++textNumbers_;
                    text(r, c, std::to_string(cell.i));
                } else {
                    worksheet_write_number(sheet_, r, c, static_cast<double>(cell.i), nullptr);
                }
                return;
            case Cell::Kind::Bool:
                worksheet_write_boolean(sheet_, r, c, cell.i != 0, nullptr);
                return;
            case Cell::Kind::Decimal: decimal(r, c, cell.s); return;
            case Cell::Kind::Double:
                // A cell has no number for NaN or infinity, so their text is written.
                if (!std::isfinite(cell.f)) {
                    text(r, c, number(cell.f));
                    return;
                }
                worksheet_write_number(sheet_, r, c, cell.f,
                                       col.type == ColumnType::Money ? money_ : nullptr);
                return;
            case Cell::Kind::Date:
                if (cell.i < kFirstExcelDay || cell.i > kLastExcelDay) {
                    ++textDates_;
                    text(r, c, isoDate(cell.i));
                    return;
                }
                // cell.i counts days from 1970-01-01, so day 0 is written as 0 + 25569 = 25569.
                worksheet_write_number(sheet_, r, c, static_cast<double>(cell.i - kExcelDay0),
                                       date_);
                return;
            case Cell::Kind::Time:
                // Excel keeps a time as a part of a day: 43,200,000 ms is 0.5, noon. The format
                // with milliseconds is used only when there are some.
                worksheet_write_number(sheet_, r, c, static_cast<double>(cell.i) / 86400000.0,
                                       cell.i % 1000 ? timeMs_ : time_);
                return;
            case Cell::Kind::Timestamp: {
                // Division rounds towards zero, so a moment before 1970 that is not a midnight
                // needs one day less: -1 ms gives 0 - 1 = -1, which is 1969-12-31.
                const int64_t days = cell.i / 86400000 - ((cell.i % 86400000) < 0 ? 1 : 0);
                if (days < kFirstExcelDay || days > kLastExcelDay) {
                    ++textDates_;
                    text(r, c, isoDateTime(cell.i));
                    return;
                }
                // Because days is rounded down, the rest is not negative: for -1 ms it is
                // 86,399,999, and the serial is 25568 plus that part of a day.
                const double serial = static_cast<double>(days - kExcelDay0) +
                                      static_cast<double>(cell.i - days * 86400000) / 86400000.0;
                worksheet_write_number(sheet_, r, c, serial,
                                       cell.i % 1000 ? timestampMs_ : timestamp_);
                return;
            }
            case Cell::Kind::Text: text(r, c, cell.s); return;
            case Cell::Kind::Bytes:
                ++blobs_;
                text(r, c, base64(cell.s));
                return;
        }
    }

    // Kept by reference, so the options must outlive the sink.
    const ExportOptions& o_;
    fs::path target_, part_;
    std::string partName_;
    lxw_workbook* wb_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    lxw_format *header_ = nullptr, *date_ = nullptr, *time_ = nullptr, *timeMs_ = nullptr,
               *timestamp_ = nullptr, *timestampMs_ = nullptr, *money_ = nullptr;
    // Lower-case names of the sheets of all tables so far; newSheet() looks for taken names here.
    std::set<std::string> sheets_;
    TablePlan plan_;
    uint64_t row_ = 0, sheetRecords_ = 0, textNumbers_ = 0, textDates_ = 0, blobs_ = 0,
             nulTexts_ = 0;
    int sheetNumber_ = 1;
};

}  // namespace

std::unique_ptr<Sink> makeXlsxSink(const ExportOptions& o) { return std::make_unique<XlsxSink>(o); }

}  // namespace torvek::exporter
