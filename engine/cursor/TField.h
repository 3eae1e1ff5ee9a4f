#pragma once
// One field of an open cursor. Values are read from the cursor's active record buffer:
// normally the current record; while the grid draws another row, that row.
#include <functional>
#include <string>

#include "engine/table/FieldType.h"
#include "engine/table/TableFile.h"

class TTable;

class TField {
  public:
    TField(TTable* dataSet, int index, torvek::FieldDef def);

    const std::u16string& FieldName() const { return def_.name; }
    TFieldType DataType() const { return def_.type; }
    int Index() const { return index_; }
    int Size() const { return def_.size; }
    TTable* DataSet() const { return dataSet_; }
    const torvek::FieldDef& Def() const { return def_; }

    bool IsNull() const;
    torvek::Value AsValue() const;
    // The engine's text of the value (memo text in full; trailing padding removed).
    std::u16string AsString() const;
    // Stores text as the engine's text of the field (cut to the field's size).
    void SetAsString(const std::u16string& s);

    // Grid cell text and grid editor text: OnGetText when set, else the engine's text
    // (DisplayText shows memos and blobs as a short line).
    std::u16string DisplayText() const;
    std::u16string Text() const;
    // Writing the editor text: OnSetText when set, else SetAsString.
    void SetText(const std::u16string& s);

    std::function<void(TField& sender, std::u16string& text, bool displayText)> OnGetText;
    std::function<void(TField& sender, const std::u16string& text)> OnSetText;

  private:
    TTable* dataSet_;
    int index_;
    torvek::FieldDef def_;
};
