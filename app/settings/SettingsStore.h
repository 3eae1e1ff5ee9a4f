#pragma once
// The per-user settings store: one key (QSettings with organisation "Kolvar" and
// application "Torvek") holding sections of named text values. Every value is written as
// text; a section name is one level, dots included ("Form1.MRUlist.Items").
//
// Opening is counted: the first Open opens (and if need be creates) the store, the
// matching last Close lets go of it, so that nested users share one open store. Each
// write goes to the disk at once, so that a failure is reported by the write that caused
// it.
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>

class QSettings;

namespace torvek::app {

// A failure of the store; what() is the message the user sees.
class EStoreError : public std::runtime_error {
  public:
    explicit EStoreError(const QString& message);
};

class SettingsStore : public QObject {
    Q_OBJECT
  public:
    explicit SettingsStore(QObject* parent = nullptr);
    ~SettingsStore() override;

    void Open();
    void Close();
    bool IsOpen() const { return openCount_ > 0; }

    QString ReadString(const QString& section, const QString& item, const QString& defaultValue);
    void WriteString(const QString& section, const QString& item, const QString& value);
    int ReadInteger(const QString& section, const QString& item, int defaultValue);
    void WriteInteger(const QString& section, const QString& item, int value);
    void EraseSection(const QString& section);

  private:
    QSettings& settings();

    std::unique_ptr<QSettings> settings_;
    int openCount_ = 0;
    // The sections in the store as this program last saw them written, so that a failed
    // write names the right cause however often it is retried.
    QStringList sections_;
    bool sectionsKnown_ = false;
};

// Keeps the store open for a scope; Open's failure propagates and needs no Close.
class StoreOpen {
  public:
    explicit StoreOpen(SettingsStore& store) : store_(store) { store_.Open(); }
    ~StoreOpen() { store_.Close(); }
    StoreOpen(const StoreOpen&) = delete;
    StoreOpen& operator=(const StoreOpen&) = delete;

  private:
    SettingsStore& store_;
};

}  // namespace torvek::app
