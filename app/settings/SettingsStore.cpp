#include "app/settings/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace torvek::app {

EStoreError::EStoreError(const QString& message)
    : std::runtime_error(message.toUtf8().toStdString()) {}

SettingsStore::SettingsStore(QObject* parent) : QObject(parent) {}

SettingsStore::~SettingsStore() = default;

namespace {
QSettings* newSettings() {
    return new QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Kolvar"),
                         QStringLiteral("Torvek"));
}

bool isFileStore(const QSettings& s) {
    // The Windows registry is named by a path that begins with the hive.
    return !s.fileName().startsWith(QLatin1String("\\HKEY_"));
}

// The store is created on its first opening, also when the program only reads, so that a
// store the user cannot create shows at once, before anything is worth saving.
bool existsOrCreated(const QString& fileName) {
    const QFileInfo info(fileName);
    if (!info.exists()) {
        if (!QDir().mkpath(info.absolutePath())) return false;
        QFile f(fileName);
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
        f.close();
    }
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly);
}
}  // namespace

void SettingsStore::Open() {
    if (openCount_ > 0) {
        ++openCount_;
        return;
    }
    std::unique_ptr<QSettings> s(newSettings());
    if (isFileStore(*s) && !existsOrCreated(s->fileName()))
        throw EStoreError(
            QStringLiteral("Failed to create key %1").arg(QDir::toNativeSeparators(s->fileName())));
    if (!sectionsKnown_) {
        sections_ = s->childGroups();
        sectionsKnown_ = true;
    }
    settings_ = std::move(s);
    openCount_ = 1;
}

void SettingsStore::Close() {
    if (openCount_ == 0) return;
    if (--openCount_ > 0) return;
    settings_.reset();
}

QSettings& SettingsStore::settings() {
    if (!settings_) throw EStoreError(QStringLiteral("Settings store is not open"));
    return *settings_;
}

QString SettingsStore::ReadString(const QString& section, const QString& item,
                                  const QString& defaultValue) {
    QSettings& s = settings();
    const QString key = section + QLatin1Char('/') + item;
    if (!s.contains(key)) return defaultValue;
    // A hand-edited file can hold a list (commas outside quotes) or a typed value; only
    // plain text is a value of ours.
    const QVariant v = s.value(key);
    if (v.typeId() != QMetaType::QString)
        throw EStoreError(QStringLiteral("Invalid data type for '%1'").arg(item));
    return v.toString();
}

void SettingsStore::WriteString(const QString& section, const QString& item, const QString& value) {
    QSettings& s = settings();
    const bool sectionExisted = sections_.contains(section);
    s.setValue(section + QLatin1Char('/') + item, value);
    s.sync();
    if (s.status() == QSettings::NoError) {
        if (!sectionExisted) sections_ << section;
        return;
    }
    if (!sectionExisted) {
        // A section is a sub-key of the registry key, or a [section] of the file.
        const QString where = QDir::toNativeSeparators(s.fileName());
        throw EStoreError(QStringLiteral("Failed to create key %1")
                              .arg(isFileStore(s) ? where + QStringLiteral(" [%1]").arg(section)
                                                  : where + QLatin1Char('\\') + section));
    }
    throw EStoreError(QStringLiteral("Failed to set data for '%1'").arg(item));
}

int SettingsStore::ReadInteger(const QString& section, const QString& item, int defaultValue) {
    const QString text = ReadString(section, item, QString::number(defaultValue));
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? v : defaultValue;
}

void SettingsStore::WriteInteger(const QString& section, const QString& item, int value) {
    WriteString(section, item, QString::number(value));
}

void SettingsStore::EraseSection(const QString& section) {
    // Reaches the disk with the next write; a failure is reported there.
    settings().remove(section);
    sections_.removeAll(section);
}

}  // namespace torvek::app
