#include "engine/cursor/TField.h"

#include "engine/codepage/CodePage.h"
#include "engine/cursor/Display.h"
#include "engine/cursor/TTable.h"

TField::TField(TTable* dataSet, int index, torvek::FieldDef def)
    : dataSet_(dataSet), index_(index), def_(std::move(def)) {}

bool TField::IsNull() const {
    if (!dataSet_->HasActiveRecord()) return true;
    if (const auto* e = dataSet_->ActiveEdit()) {
        auto it = e->blobs.find(index_);
        if (it != e->blobs.end()) return it->second.isNull();
    }
    return dataSet_->CallFormat(
        [&] { return dataSet_->File()->isBlank(dataSet_->ActiveBuffer(), index_); });
}

torvek::Value TField::AsValue() const {
    if (!dataSet_->HasActiveRecord()) return torvek::Value::null();
    if (const auto* e = dataSet_->ActiveEdit()) {
        // A memo changed in this edit is not in its file until the record is posted.
        auto it = e->blobs.find(index_);
        if (it != e->blobs.end()) {
            // Held as the bytes the file will get; read back as the file would give it.
            if (def_.type == ftMemo && it->second.kind == torvek::ValueKind::Bytes)
                return torvek::Value::ofText(dataSet_->File()->codePage().decode(it->second.bytes));
            return it->second;
        }
    }
    // A memo or blob is read from its file here: what fails is told as the cursor's.
    return dataSet_->CallFormat(
        [&] { return dataSet_->File()->value(dataSet_->ActiveBuffer(), index_); });
}

std::u16string TField::AsString() const { return torvek::valueText(def_, AsValue()); }

void TField::SetAsString(const std::u16string& s) { dataSet_->SetFieldText(index_, s); }

std::u16string TField::DisplayText() const {
    std::u16string text = torvek::displayText(def_, AsValue());
    if (OnGetText) OnGetText(const_cast<TField&>(*this), text, true);
    return text;
}

std::u16string TField::Text() const {
    std::u16string text = AsString();
    if (OnGetText) OnGetText(const_cast<TField&>(*this), text, false);
    return text;
}

void TField::SetText(const std::u16string& s) {
    if (OnSetText)
        OnSetText(*this, s);
    else
        SetAsString(s);
}
