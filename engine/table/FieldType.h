#pragma once
// Field data types the cursor layer reports, named as the program knows them.
enum TFieldType {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftAutoInc,
    ftBlob,
    ftMemo,
    ftGraphic,
    ftFmtMemo,
    ftParadoxOle,
    ftDBaseOle,
    ftTypedBinary,
    ftLargeint,
};

// True for the types the grid right-aligns: numbers.
inline bool isNumericFieldType(TFieldType t) {
    switch (t) {
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftFloat:
        case ftCurrency:
        case ftBCD:
        case ftLargeint:
        case ftAutoInc: return true;
        default: return false;
    }
}

// Memo-like and binary types whose value lives outside the record.
inline bool isBlobFieldType(TFieldType t) {
    switch (t) {
        case ftBlob:
        case ftMemo:
        case ftGraphic:
        case ftFmtMemo:
        case ftParadoxOle:
        case ftDBaseOle:
        case ftTypedBinary: return true;
        default: return false;
    }
}

const char* fieldTypeName(TFieldType t);
