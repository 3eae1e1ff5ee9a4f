#include "app/Unit10.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>

#include "engine/TField.h"
#include "engine/TTable.h"

namespace {
const char* const kConditions[] = {"=", ">", ">=", "<", "<=", "<>"};

QComboBox* conditionBox(QWidget* parent, const char* name) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    for (const char* s : kConditions) c->addItem(QString::fromLatin1(s));
    return c;
}

QComboBox* fieldBox(QWidget* parent, const char* name) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    return c;
}
}  // namespace

TFilterForm::TFilterForm(TTable* table, QWidget* parent) : QDialog(parent), table_(table) {
    setObjectName(QStringLiteral("FilterForm"));
    setWindowTitle(QStringLiteral("Skilgreina gagnasíu"));
    CB_field1 = fieldBox(this, "CB_field1");
    CB_cond1 = conditionBox(this, "CB_cond1");
    Fvalue1 = new QLineEdit(this);
    Fvalue1->setObjectName(QStringLiteral("Fvalue1"));
    CB_relation = new QComboBox(this);
    CB_relation->setObjectName(QStringLiteral("CB_relation"));
    CB_relation->addItems({QStringLiteral("og"), QStringLiteral("eða")});
    CB_field2 = fieldBox(this, "CB_field2");
    CB_cond2 = conditionBox(this, "CB_cond2");
    Fvalue2 = new QLineEdit(this);
    Fvalue2->setObjectName(QStringLiteral("Fvalue2"));

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Svæði:"), CB_field1);
    form->addRow(QStringLiteral("Skilyrði:"), CB_cond1);
    form->addRow(QStringLiteral("Gildi:"), Fvalue1);
    form->addRow(QStringLiteral("Samhengi:"), CB_relation);
    form->addRow(QStringLiteral("Svæði:"), CB_field2);
    form->addRow(QStringLiteral("Skilyrði:"), CB_cond2);
    form->addRow(QStringLiteral("Gildi:"), Fvalue2);
}

void TFilterForm::ResetFields() {
    CB_field1->clear();
    CB_field2->clear();
    CB_field1->setEditText(QString());
    CB_field2->setEditText(QString());
    CB_cond1->setCurrentIndex(0);
    CB_cond2->setCurrentIndex(0);
    CB_relation->setCurrentIndex(0);
    Fvalue1->clear();
    Fvalue2->clear();
    if (!table_ || !table_->Active()) return;
    for (int i = 0; i < table_->FieldCount(); ++i) {
        const std::u16string& n = table_->Fields(i)->FieldName();
        const QString name = QString::fromUtf16(n.data(), qsizetype(n.size()));
        CB_field1->addItem(name);
        CB_field2->addItem(name);
    }
    CB_field1->setCurrentIndex(-1);
    CB_field2->setCurrentIndex(-1);
    CB_field1->setEditText(QString());
    CB_field2->setEditText(QString());
}
