/*
 * Looks an icon up by theme name, handing Qt our own SVG as fallback.
 */
#include "app/Icons.h"

namespace torvek::app {

QIcon themedIcon(const char* themeName, const char* own) {
    const QIcon fallback(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(own)));
    return QIcon::fromTheme(QString::fromLatin1(themeName), fallback);
}

}  // namespace torvek::app
