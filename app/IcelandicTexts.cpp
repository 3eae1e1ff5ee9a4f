/*
 * Answers Qt's requests for interface texts from a built-in table. installIcelandicTexts gives the
 * application an IcelandicTranslator, whose constructor turns the array into a hash; from then on
 * Qt calls translate with the context and the English source of a text it wants to show. A pair
 * found in the hash gives its Icelandic text, and a pair not found gives a null string, which
 * sends Qt on to its other translators and at last to the English. The match is exact, so an entry
 * has to repeat Qt's source text letter for letter, ampersands, spaces and line breaks included.
 */
#include "app/IcelandicTexts.h"

#include <QCoreApplication>
#include <QHash>
#include <QTranslator>

namespace torvek::app {

namespace {
// One translation. The context is the name of the class that asks, so the same English text needs
// an entry for each class that shows it, as "Open" has for QPlatformTheme and QFileDialog. The
// ampersand marks the underlined letter and may move to another one: "&Size" becomes "St&ærð",
// chosen with æ. Placeholders such as %1 must be kept, because Qt fills them in after the lookup:
// "%1 File" gives "%1-skrá".
struct Text {
    const char* context;
    const char* source;
    const char* icelandic;
};

// Qt's buttons come from the platform theme (the generic one and the desktop ones).
const Text kTexts[] = {
    {"QPlatformTheme", "OK", "Í lagi"},
    {"QPlatformTheme", "Cancel", "Hætta við"},
    {"QPlatformTheme", "&Yes", "&Já"},
    {"QPlatformTheme", "&No", "&Nei"},
    {"QPlatformTheme", "Yes to &All", "Já við ö&llu"},
    {"QPlatformTheme", "N&o to All", "Nei við ö&llu"},
    {"QPlatformTheme", "Close", "Loka"},
    {"QPlatformTheme", "Open", "Opna"},
    {"QPlatformTheme", "Save", "Vista"},
    {"QPlatformTheme", "Abort", "Hætta"},
    {"QPlatformTheme", "Retry", "Reyna aftur"},
    {"QPlatformTheme", "Ignore", "Hunsa"},
    {"QPlatformTheme", "Help", "Hjálp"},
    {"QPlatformTheme", "Apply", "Virkja"},
    {"QGnomeTheme", "&OK", "&Í lagi"},
    {"QGnomeTheme", "&Cancel", "&Hætta við"},
    {"QGnomeTheme", "&Close", "&Loka"},
    {"QGnomeTheme", "&Save", "&Vista"},
    {"QFontDialog", "Select Font", "Velja letur"},
    {"QFontDialog", "&Font", "&Letur"},
    {"QFontDialog", "Font st&yle", "Leturs&tíll"},
    {"QFontDialog", "&Size", "St&ærð"},
    {"QFontDialog", "Effects", "Áhrif"},
    {"QFontDialog", "Stri&keout", "&Yfirstrikað"},
    {"QFontDialog", "&Underline", "&Undirstrikað"},
    {"QFontDialog", "Sample", "Sýnishorn"},
    {"QFontDialog", "Wr&iting System", "&Ritkerfi"},
    {"QFontDatabase", "Any", "Öll"},
    {"QFontDatabase", "Latin", "Latneskt"},
    {"QFontDatabase", "Greek", "Grískt"},
    {"QFontDatabase", "Cyrillic", "Kyrillískt"},
    {"QFontDatabase", "Symbol", "Tákn"},
    {"QFontDatabase", "Normal", "Venjulegt"},
    {"QFontDatabase", "Bold", "Feitt"},
    {"QFontDatabase", "Italic", "Skáletrað"},
    {"QFontDatabase", "Oblique", "Hallandi"},
    {"QFontDatabase", "Light", "Grannt"},
    {"QFontDatabase", "Extra Light", "Mjög grannt"},
    {"QFontDatabase", "Thin", "Mjótt"},
    {"QFontDatabase", "Medium", "Miðlungs"},
    {"QFontDatabase", "Demi Bold", "Hálffeitt"},
    {"QFontDatabase", "Extra Bold", "Mjög feitt"},
    {"QFontDatabase", "Black", "Svert"},
    {"QFontDatabase", "Demi", "Hálf"},
    // The open dialog, its list of files and their kinds.
    {"QFileDialog", "Look in:", "Leita í:"},
    {"QFileDialog", "Back", "Til baka"},
    {"QFileDialog", "Go back", "Fara til baka"},
    {"QFileDialog", "Forward", "Áfram"},
    {"QFileDialog", "Go forward", "Fara áfram"},
    {"QFileDialog", "Parent Directory", "Yfirmappa"},
    {"QFileDialog", "Go to the parent directory", "Fara í yfirmöppuna"},
    {"QFileDialog", "Create New Folder", "Búa til nýja möppu"},
    {"QFileDialog", "Create a New Folder", "Búa til nýja möppu"},
    {"QFileDialog", "List View", "Listi"},
    {"QFileDialog", "Change to list view mode", "Sýna skrárnar í lista"},
    {"QFileDialog", "Detail View", "Nánar"},
    {"QFileDialog", "Change to detail view mode", "Sýna nánari upplýsingar um skrárnar"},
    {"QFileDialog", "Sidebar", "Hliðarstika"},
    {"QFileDialog", "List of places and bookmarks", "Staðir og bókamerki"},
    {"QFileDialog", "Files", "Skrár"},
    {"QFileDialog", "Files of type:", "Skráagerð:"},
    {"QFileDialog", "File &name:", "&Skráarheiti:"},
    {"QFileDialog", "&Open", "&Opna"},
    {"QFileDialog", "Open", "Opna"},
    {"QFileDialog", "&Choose", "&Velja"},
    {"QFileDialog", "Cancel", "Hætta við"},
    {"QFileDialog", "All Files (*)", "Allar skrár (*)"},
    {"QFileDialog", "Directories", "Möppur"},
    {"QFileDialog", "Directory:", "Mappa:"},
    {"QFileDialog", "Recent Places", "Nýlegir staðir"},
    {"QFileDialog", "My Computer", "Tölvan"},
    {"QFileDialog", "Show ", "Sýna "},
    {"QFileDialog", "&Rename", "&Endurnefna"},
    {"QFileDialog", "&Delete", "&Eyða"},
    {"QFileDialog", "Show &hidden files", "Sýna &faldar skrár"},
    {"QFileDialog", "&New Folder", "&Ný mappa"},
    {"QFileDialog", "New Folder", "Ný mappa"},
    {"QFileDialog", "%1\nFile not found.\nPlease verify the correct file name was given.",
     "%1\nSkráin finnst ekki.\nGættu að því hvort skráarheitið er rétt."},
    {"QFileDialog", "%1\nDirectory not found.\nPlease verify the correct directory name was given.",
     "%1\nMappan finnst ekki.\nGættu að því hvort heiti möppunnar er rétt."},
    {"QFileDialog", "Are you sure you want to delete '%1'?", "Viltu örugglega eyða '%1'?"},
    {"QFileDialog", "'%1' is write protected.\nDo you want to delete it anyway?",
     "'%1' er skrifvarin.\nViltu samt eyða henni?"},
    {"QFileDialog", "Could not delete directory.", "Ekki tókst að eyða möppunni."},
    {"QFileSystemModel", "Computer", "Tölvan"},
    {"QFileSystemModel", "My Computer", "Tölvan"},
    {"QFileSystemModel", "Name", "Heiti"},
    {"QFileSystemModel", "Size", "Stærð"},
    {"QFileSystemModel", "Type", "Gerð"},
    {"QFileSystemModel", "Date Modified", "Breytt"},
    {"QFileSystemModel", "Invalid filename", "Ógilt skráarheiti"},
    {"QAbstractFileIconProvider", "Drive", "Drif"},
    {"QAbstractFileIconProvider", "Folder", "Mappa"},
    {"QAbstractFileIconProvider", "File", "Skrá"},
    {"QAbstractFileIconProvider", "%1 File", "%1-skrá"},
    // Our own Find dialog, written with Qt's usual English texts.
    {"torvek::app::FindDialog", "Find", "Leita"},
    {"torvek::app::FindDialog", "Fi&nd what:", "Leita &að:"},
    {"torvek::app::FindDialog", "Match &whole word only", "Aðeins &heilt gildi"},
    {"torvek::app::FindDialog", "Match &case", "&Greina há- og lágstafi"},
    {"torvek::app::FindDialog", "&Find Next", "&Finna"},
    {"torvek::app::FindDialog", "Cancel", "Hætta við"},
};

// Filled once by the constructor and only read after that. It works from memory, with no
// translation file loaded, which is why isEmpty has to be overridden as well as translate.
class IcelandicTranslator : public QTranslator {
  public:
    // insert replaces an earlier value, so of two entries with the same context and source the
    // later one counts. The Icelandic is read as UTF-8.
    explicit IcelandicTranslator(QObject* parent) : QTranslator(parent) {
        for (const Text& t : kTexts)
            texts_.insert(key(t.context, t.source), QString::fromUtf8(t.icelandic));
    }
    // The unnamed parameters are Qt's disambiguation text and plural count; both are ignored, so
    // an entry has one form whatever the number.
    QString translate(const char* context, const char* source, const char*, int) const override {
        // Either pointer may be null, and no key can be built then; the null string means "no
        // translation here".
        if (!context || !source) return {};
        return texts_.value(key(context, source));
    }
    // The base class judges by its loaded file and would call this translator empty, and Qt treats
    // installing an empty translator as a failure.
    bool isEmpty() const override { return false; }

  private:
    // The control character between the parts keeps pairs distinct: without it, "QFont" with
    // "DialogSize" and "QFontDialog" with "Size" would make the same key.
    static QByteArray key(const char* context, const char* source) {
        return QByteArray(context) + '\x1f' + source;
    }
    QHash<QByteArray, QString> texts_;
};
}  // namespace

void installIcelandicTexts(QCoreApplication& app) {
    // Once per application object, however often asked.
    if (app.findChild<IcelandicTranslator*>()) return;
    // The application becomes the parent and deletes the translator with itself. Qt asks the
    // translator installed last first, so this one comes before those installed earlier.
    QCoreApplication::installTranslator(new IcelandicTranslator(&app));
}

}  // namespace torvek::app
