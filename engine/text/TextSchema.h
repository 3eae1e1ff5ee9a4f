#pragma once
// The schema file (.SCH) that makes a text file (.TXT) a table: the file's layout (fixed
// columns or delimited fields), its character set, and one line per field:
//
//   [CUSTOMER]
//   FILETYPE = VARYING          (or FIXED)
//   CHARSET = ascii             (a language driver name)
//   DELIMITER = "               (around text fields of a VARYING file)
//   SEPARATOR = ,               (between the fields of a VARYING file)
//   Field1 = Customer No,Float,20,04,00     (name, type, width, decimals, offset)
#include <string>
#include <vector>

#include "engine/table/FieldType.h"

namespace torvek::text {

struct TextField {
    std::string name;  // raw bytes in the table's character set
    std::string typeName;
    TFieldType type = ftUnknown;
    int width = 0;
    int decimals = 0;
    int offset = 0;  // FIXED files: the column where the field starts
};

struct TextSchema {
    bool fixed = false;
    std::string charset;  // as written; empty when none is given
    char delimiter = '"';
    char separator = ',';
    std::vector<TextField> fields;
};

// Parses the schema; throws CorruptTable naming `path` for a schema that cannot describe
// a table (no fields, unknown type, bad numbers, overlapping fixed columns...).
TextSchema parseTextSchema(const std::string& path, const std::string& bytes);

// The code page a character-set name stands for, 0 when unknown.
int textCharsetCodePage(const std::string& charset);

}  // namespace torvek::text
