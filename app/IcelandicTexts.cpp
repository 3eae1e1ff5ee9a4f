#include "app/IcelandicTexts.h"

#include <QCoreApplication>
#include <QHash>
#include <QTranslator>

namespace torvek::app {

namespace {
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
    // Our own Find dialog, written with Qt's usual English texts.
    {"torvek::app::FindDialog", "Find", "Leita"},
    {"torvek::app::FindDialog", "Fi&nd what:", "Leita &að:"},
    {"torvek::app::FindDialog", "Match &whole word only", "Aðeins &heilt gildi"},
    {"torvek::app::FindDialog", "Match &case", "&Greina há- og lágstafi"},
    {"torvek::app::FindDialog", "&Find Next", "&Finna"},
    {"torvek::app::FindDialog", "Cancel", "Hætta við"},
};

class IcelandicTranslator : public QTranslator {
  public:
    explicit IcelandicTranslator(QObject* parent) : QTranslator(parent) {
        for (const Text& t : kTexts)
            texts_.insert(key(t.context, t.source), QString::fromUtf8(t.icelandic));
    }
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (!context || !source) return {};
        return texts_.value(key(context, source));
    }
    bool isEmpty() const override { return false; }

  private:
    static QByteArray key(const char* context, const char* source) {
        return QByteArray(context) + '\x1f' + source;
    }
    QHash<QByteArray, QString> texts_;
};
}  // namespace

void installIcelandicTexts(QCoreApplication& app) {
    // Once per application object, however often asked.
    if (app.findChild<IcelandicTranslator*>()) return;
    QCoreApplication::installTranslator(new IcelandicTranslator(&app));
}

}  // namespace torvek::app
