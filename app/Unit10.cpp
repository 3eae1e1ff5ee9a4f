/*
 * Builds the dialog that turns up to two conditions, each a field, a comparison and a value, into
 * filter text and puts it on the table handed to the constructor. The constructor leaves both
 * field lists empty; ResetFields fills them from the open table and blanks the conditions, so it
 * has to run before the lists offer anything. Activating runs BuildExpression, which asks
 * condition() for each half and joins the results, and then SetFilterState applies the text. The
 * DOS 861 callback is asked afresh at each fill and each build rather than remembered. Applying or
 * removing a filter leaves the dialog open.
 */
#include "app/Unit10.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/Dos861.h"
#include "app/ErrorReport.h"
#include "app/filter/FilterExpression.h"
#include "engine/cursor/TField.h"
#include "engine/cursor/TTable.h"

using namespace torvek::app;

namespace {
constexpr int kClientWidth = 386;
constexpr int kClientHeight = 252;
// The chosen text goes unchanged to FilterCondition as the operator, so these are filter syntax as
// well as labels. "=" must stay first, because ResetFields selects index 0.
const char* const kConditions[] = {"=", ">", ">=", "<", "<=", "<>"};

QString qstr(const std::u16string& s) { return QString::fromStdU16String(s); }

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
    // The user may type a name instead of picking one; without NoInsert, pressing Enter would add
    // the typed text to the list of the table's fields.
    c->setInsertPolicy(QComboBox::NoInsert);
    return c;
}

QLabel* label(QWidget* parent, const QString& text, QWidget* buddy, int x, int y) {
    auto* l = new QLabel(text, parent);
    l->setBuddy(buddy);
    l->move(x, y);
    l->adjustSize();
    return l;
}

}  // namespace

TFilterForm::TFilterForm(TTable* table, Dialogs& dialogs, std::function<bool()> dos861,
                         QWidget* parent)
    : QDialog(parent), table_(table), dialogs_(dialogs), dos861_(std::move(dos861)) {
    setObjectName(QStringLiteral("FilterForm"));
    setWindowTitle(QStringLiteral("Skilgreina gagnasíu"));
    // A fixed dialog border with the system menu and a minimise button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kClientWidth, kClientHeight);
    setModal(true);

    CB_field1 = fieldBox(this, "CB_field1");
    CB_cond1 = conditionBox(this, "CB_cond1");
    Fvalue1 = new QLineEdit(this);
    Fvalue1->setObjectName(QStringLiteral("Fvalue1"));
    CB_relation = new QComboBox(this);
    CB_relation->setObjectName(QStringLiteral("CB_relation"));
    // BuildExpression compares the current text with "eða", so a change of wording here must be
    // made there too.
    CB_relation->addItems({QStringLiteral("og"), QStringLiteral("eða")});
    CB_relation->setMaxVisibleItems(2);
    CB_field2 = fieldBox(this, "CB_field2");
    CB_cond2 = conditionBox(this, "CB_cond2");
    Fvalue2 = new QLineEdit(this);
    Fvalue2->setObjectName(QStringLiteral("Fvalue2"));

    GroupBox1 = new QGroupBox(QStringLiteral(" Valkostir: "), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    CB_case = new QCheckBox(QStringLiteral("Hunsa mun á há/lágstöfum"), GroupBox1);
    CB_case->setObjectName(QStringLiteral("CB_case"));
    // Both options start ticked and ResetFields does not touch them, so the user's choice carries
    // over to the next table.
    CB_case->setChecked(true);
    CB_part = new QCheckBox(QStringLiteral("Leita í hluta svæðis með *"), GroupBox1);
    CB_part->setObjectName(QStringLiteral("CB_part"));
    CB_part->setChecked(true);

    B_activate = new QPushButton(QStringLiteral("&Virkja síu"), this);
    B_activate->setObjectName(QStringLiteral("B_activate"));
    B_activate->setDefault(true);
    B_none = new QPushButton(QStringLiteral("Engin sía"), this);
    B_none->setObjectName(QStringLiteral("B_none"));
    // Push buttons in a QDialog are auto-default and take over the Enter key when focused; turning
    // this off here and on B_close keeps Enter with B_activate.
    B_none->setAutoDefault(false);
    B_close = new QPushButton(QStringLiteral("&Loka"), this);
    B_close->setObjectName(QStringLiteral("B_close"));
    B_close->setAutoDefault(false);

    buildLayout();

    // Anything the engine raises (an expression it cannot read, a value of the wrong
    // type) is shown over the dialog, which stays open.
    connect(B_activate, &QPushButton::clicked, this,
            [this] { guarded(dialogs_, this, [this] { B_activateClick(); }); });
    connect(B_none, &QPushButton::clicked, this,
            [this] { guarded(dialogs_, this, [this] { B_noneClick(); }); });
    connect(B_close, &QPushButton::clicked, this, [this] { B_closeClick(); });
}

void TFilterForm::buildLayout() {
    // Condition 1 (field, comparison, value), the relation, condition 2, the options and
    // the buttons, from top to bottom, each label over its control.
    const int fieldX = 8, fieldW = 150, condX = 166, condW = 60, valueX = 234, valueW = 144;
    struct Row {
        QComboBox* field;
        QComboBox* cond;
        QLineEdit* value;
        int y;
    };
    // Each label sits at y and its control 16 below it. Rows at 8 and 100 put the controls at 24
    // to 48 and 116 to 140, which leaves room for the relation box at 62 to 86 between them and
    // the options from 148.
    for (const Row& r :
         {Row{CB_field1, CB_cond1, Fvalue1, 8}, Row{CB_field2, CB_cond2, Fvalue2, 100}}) {
        label(this, QStringLiteral("Svæði:"), r.field, fieldX, r.y);
        label(this, QStringLiteral("Skilyrði:"), r.cond, condX, r.y);
        label(this, QStringLiteral("Gildi:"), r.value, valueX, r.y);
        r.field->setGeometry(fieldX, r.y + 16, fieldW, 24);
        r.cond->setGeometry(condX, r.y + 16, condW, 24);
        r.value->setGeometry(valueX, r.y + 16, valueW, 24);
    }
    label(this, QStringLiteral("Samhengi:"), CB_relation, fieldX, 66);
    CB_relation->setGeometry(condX, 62, condW, 24);

    GroupBox1->setGeometry(8, 148, kClientWidth - 16, 60);
    CB_case->setGeometry(12, 18, 340, 18);
    CB_part->setGeometry(12, 37, 340, 18);

    // Placed from the right edge with gaps of 8: by is 252 - 28 - 8 = 216, and the left edges come
    // to 62, 170 and 278.
    const int bw = 100, bh = 28, by = kClientHeight - bh - 8;
    B_activate->setGeometry(kClientWidth - 3 * bw - 24, by, bw, bh);
    B_none->setGeometry(kClientWidth - 2 * bw - 16, by, bw, bh);
    B_close->setGeometry(kClientWidth - bw - 8, by, bw, bh);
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
    // Comes after the clearing, so that with no open table the lists stay empty instead of keeping
    // the names of an earlier one.
    if (!table_ || !table_->Active()) return;
    const bool dos = dos861_ && dos861_();
    for (int i = 0; i < table_->FieldCount(); ++i) {
        QString name = qstr(table_->Fields(i)->FieldName());
        if (dos) name = ToDisplayForm(name);
        CB_field1->addItem(name);
        CB_field2->addItem(name);
    }
    // Adding the first item to an empty combo box selects it. Without this reset both conditions
    // would start out naming the first field, and condition() would no longer skip one the user
    // left alone.
    CB_field1->setCurrentIndex(-1);
    CB_field2->setCurrentIndex(-1);
    CB_field1->setEditText(QString());
    CB_field2->setEditText(QString());
}

// Gives one half of the expression, or an empty string when the field name is blank, no comparison
// is selected, no table is open or the name matches no field. An empty value is no reason to skip:
// it is passed on to FilterCondition.
QString TFilterForm::condition(const QComboBox* field, const QComboBox* cond,
                               const QLineEdit* value) const {
    const QString name = field->currentText();
    if (name.isEmpty() || cond->currentIndex() < 0 || !table_ || !table_->Active()) return {};
    const bool dos = dos861_ && dos861_();
    TField* f = table_->FindField(name.toStdU16String());
    QString used = name;
    if (dos) {
        // The lists show names in display form; the engine knows the stored form, so the
        // field is looked up by what the user sees and named by what the engine knows.
        for (int i = 0; i < table_->FieldCount(); ++i) {
            TField* candidate = table_->Fields(i);
            // Case is ignored because the name may have been typed, and the first match wins. If
            // nothing matches, the result of the direct lookup above stands, so a name typed in
            // its stored form is still found.
            if (ToDisplayForm(qstr(candidate->FieldName())).compare(name, Qt::CaseInsensitive) ==
                0) {
                f = candidate;
                break;
            }
        }
        if (f) used = qstr(f->FieldName());
    }
    if (!f) return {};
    // The value needs the same conversion as the name, since the engine compares against stored
    // text.
    const QString v = dos ? ToStoredFormChecked(value->text()) : value->text();
    return FilterCondition(used, cond->currentText(), v);
}

QString TFilterForm::BuildExpression() const {
    const QString c1 = condition(CB_field1, CB_cond1, Fvalue1);
    const QString c2 = condition(CB_field2, CB_cond2, Fvalue2);
    // Anything but "eða" counts as And. The relation is passed on even when one or both conditions
    // are empty; JoinFilterConditions deals with that.
    const FilterJoin join =
        CB_relation->currentText() == QStringLiteral("eða") ? FilterJoin::Or : FilterJoin::And;
    return JoinFilterConditions(c1, join, c2);
}

void TFilterForm::B_activateClick() {
    const QString expr = BuildExpression();
    // With nothing to apply, the filter already in force stays.
    if (expr.isEmpty()) return;
    TFilterOptions opts;
    if (CB_case->isChecked()) opts.insert(foCaseInsensitive);
    // This option is inverted: the flag is set when the box is not ticked. With both boxes ticked,
    // as at the start, opts holds foCaseInsensitive alone.
    if (!CB_part->isChecked()) opts.insert(foNoPartialCompare);
    // Text, options and switching on in one step: a text the engine refuses leaves the
    // filter that was in force as it was.
    table_->SetFilterState(expr.toStdU16String(), opts, true);
}

void TFilterForm::B_noneClick() {
    if (!table_) return;
    // Clears text and options and switches filtering off in one call. The dialog's own fields keep
    // their contents, so the same filter can be activated again.
    table_->SetFilterState(std::u16string(), TFilterOptions(), false);
}

void TFilterForm::B_closeClick() { close(); }
