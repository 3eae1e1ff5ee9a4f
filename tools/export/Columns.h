#pragma once
// How a table's fields become a target's columns, and its values the target's cells,
// keeping every value exactly: exact decimals stay decimal text, money and binary numbers
// stay doubles, dates, times and timestamps stay days and milliseconds until a target
// writes them in its own form.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/TTable.h"
#include "engine/table/Value.h"
#include "xlat/xlatec.h"

namespace torvek::exporter {

enum class ColumnType {
    SmallInt,  // 16-bit integers
    Integer,   // 32-bit integers (autoincrement too)
    BigInt,    // 64-bit integers
    Decimal,   // exact decimals: dBASE N and F, Paradox BCD, FoxPro currency
    Double,    // binary floating point: Paradox N, dBASE B and O
    Money,     // Paradox money: a double, shown with two decimals
    Boolean,
    Date,
    Time,
    Timestamp,
    Text,  // text and memos
    Blob,  // bytes, blobs, pictures, OLE
};

struct Column {
    std::string name;  // UTF-8, unique in the table (case ignored)
    ColumnType type = ColumnType::Text;
    int precision = 0, scale = 0;  // Decimal: NUMERIC(precision, scale); precision 0: any
    bool autoIncrement = false;    // numbered by the table: an identity column
};

struct TablePlan {
    std::string name;  // in the target
    std::vector<Column> columns;
    int keyFields = 0;  // the first keyFields columns are the primary key (0: none)
    // The identity the target gives the autoincrement column, if any (index, or -1).
    int identity = -1;
};

// One value ready for a target.
struct Cell {
    enum class Kind : uint8_t {
        Null,
        Int,
        Decimal,
        Double,
        Bool,
        Date,
        Time,
        Timestamp,
        Text,
        Bytes
    };
    Kind kind = Kind::Null;
    int64_t i = 0;  // Int, Bool, Date (days since 1970), Time and Timestamp (milliseconds)
    double f = 0;   // Double
    std::string s;  // Decimal (plain decimal text, "-12.50"), Text (UTF-8), Bytes
};

// The columns of an open table; `letters` repairs the DOS 861 letters of the names. Names
// that clash once case is ignored get "_2", "_3", ... and a note.
TablePlan planTable(TTable& t, const std::string& name, const Char_Xlat* letters,
                    std::vector<std::string>& notes);

// The current record's value of field `i` as a cell.
void cellOf(const Value& v, const Char_Xlat* letters, Cell& out);

// A double as plain decimal text with no exponent, the shortest that reads back as it.
std::string plainDecimal(double d);

// A target that cannot hold a value in the column it planned throws this from writing a
// record; the export rolls the table back and writes it again with the column widened
// (a decimal of any size, text) or without the key, and notes why.
struct Misfit : std::runtime_error {
    enum class Fix { WidenDecimal, AsText, DropKey, DropIdentity };
    Misfit(int column_, Fix fix_, const std::string& why)
        : std::runtime_error(why), column(column_), fix(fix_) {}
    int column;
    Fix fix;
};

// The name of a column type as the report and notes give it.
const char* columnTypeName(ColumnType t);

// Whether decimal text fits NUMERIC(precision, scale) without rounding.
bool decimalFits(const std::string& text, int precision, int scale);

// Identifiers quoted for SQL: "name" with inner quotes doubled.
std::string quoteIdentifier(const std::string& name);

}  // namespace torvek::exporter
