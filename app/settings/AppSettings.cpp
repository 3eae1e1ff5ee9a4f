/*
 * Reads the web address from the per-user settings; a missing or blank value gives the built-in
 * default.
 */
#include "app/settings/AppSettings.h"

#include <QSettings>

namespace torvek::app {

QString makerWebAddress() {
    QSettings s(QStringLiteral("Kolvar"), QStringLiteral("Torvek"));
    const QString v = s.value(QStringLiteral("Help/WebAddress")).toString().trimmed();
    return v.isEmpty() ? QString::fromLatin1(kDefaultMakerWebAddress) : v;
}

}  // namespace torvek::app
