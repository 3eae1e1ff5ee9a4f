/*
 * Gives each field type its fixed English word, the enumerator's name without `ft`, as a string
 * literal the caller need not free.
 */
#include "engine/table/FieldType.h"

const char* fieldTypeName(TFieldType t) {
    // With no default label, a compiler that checks switches over enums can warn when a new type
    // lacks its case.
    switch (t) {
        case ftUnknown: return "Unknown";
        case ftString: return "String";
        case ftSmallint: return "Smallint";
        case ftInteger: return "Integer";
        case ftWord: return "Word";
        case ftBoolean: return "Boolean";
        case ftFloat: return "Float";
        case ftCurrency: return "Currency";
        case ftBCD: return "BCD";
        case ftDate: return "Date";
        case ftTime: return "Time";
        case ftDateTime: return "DateTime";
        case ftBytes: return "Bytes";
        case ftVarBytes: return "VarBytes";
        case ftAutoInc: return "AutoInc";
        case ftBlob: return "Blob";
        case ftMemo: return "Memo";
        case ftGraphic: return "Graphic";
        case ftFmtMemo: return "FmtMemo";
        case ftParadoxOle: return "ParadoxOle";
        case ftDBaseOle: return "DBaseOle";
        case ftTypedBinary: return "TypedBinary";
        case ftLargeint: return "Largeint";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "Unknown";
}
