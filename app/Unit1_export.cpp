// Skrá > Flytja út: the open table's view (its filter, DOS 861 mode, code page and
// password) copied into a CSV file, an Excel workbook, a SQLite database or a PostgreSQL
// script by the export library, on a worker thread while a progress dialog follows it.
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <thread>

#include "app/Dos861.h"
#include "app/Unit1.h"
#include "app/dialogs/Dialogs.h"
#include "engine/cursor/TTable.h"
#include "tools/export/Export.h"

using torvek::app::SaveFileRequest;
namespace ex = torvek::exporter;

namespace {

// The types offered, in the order of the save dialog's filters.
enum class ExportType { Csv, Xlsx, Sqlite, PostgresScript };
struct TypeFilter {
    ExportType type;
    const char* filter;
    QStringList suffixes;
};
const std::vector<TypeFilter>& typeFilters() {
    static const std::vector<TypeFilter> filters{
        {ExportType::Csv, "CSV-skrá (*.csv)", {QStringLiteral("csv")}},
        {ExportType::Xlsx, "Excel-vinnubók (*.xlsx)", {QStringLiteral("xlsx")}},
        {ExportType::Sqlite,
         "SQLite-gagnagrunnur (*.sqlite *.db)",
         {QStringLiteral("sqlite"), QStringLiteral("db")}},
        {ExportType::PostgresScript, "PostgreSQL-skrifta (*.sql)", {QStringLiteral("sql")}},
    };
    return filters;
}

std::string utf8(const QString& s) { return s.toUtf8().toStdString(); }

// What the worker thread shares with the window.
struct ExportRun {
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    std::atomic<uint64_t> records{0};
    std::atomic<uint64_t> total{0};
};

}  // namespace

void TForm1::CancelExport() {
    if (exportCancel_) exportCancel_->store(true);
}

void TForm1::MexportClick() {
    if (!Table1->Active() || exportCancel_) return;
    const QString source = QString::fromStdString(Table1->TableName());
    SaveFileRequest request;
    request.title = QStringLiteral("Flytja töfluna út");
    for (const TypeFilter& t : typeFilters()) request.filters << QString::fromUtf8(t.filter);
    request.suggestedName = QFileInfo(source).completeBaseName();
    const auto choice = dialogs_.saveFileOfType(this, request);
    if (!choice) return;
    const TypeFilter& type =
        typeFilters().at(size_t(std::clamp(choice->filter, 0, int(typeFilters().size()) - 1)));
    // The file's name tells the library the target's kind, so it must end as the type does.
    QString target = choice->path;
    if (!type.suffixes.contains(QFileInfo(target).suffix().toLower()))
        target += QLatin1Char('.') + type.suffixes.front();

    ex::ExportOptions o;
    o.sources = {utf8(source)};
    o.ifExists = ex::IfExists::Replace;  // the save dialog has asked about replacing it
    o.dos861 = Dos861ForTable();
    o.read.codepage = ChosenCodePage(source);
    o.read.readOnly = true;
    if (Table1->Filtered()) {
        // The table holds the filter in the stored form of DOS 861 mode; the export reads
        // it with the letters repaired, as it writes them.
        const QString filter = QString::fromStdU16String(Table1->Filter());
        o.read.filter = utf8(o.dos861 ? torvek::app::ToDisplayForm(filter) : filter);
        o.read.caseInsensitive = Table1->FilterOptions().count(foCaseInsensitive) > 0;
        o.read.noPartial = Table1->FilterOptions().count(foNoPartialCompare) > 0;
    }
    // The passwords given in this run, and no asking: the worker thread cannot ask.
    torvek::PasswordBook passwords;
    passwords.known = passwords_.known;
    o.read.passwords = &passwords;

    // Everything is written in a folder beside the chosen file and moved into its place
    // when done: the file the save dialog let be replaced is replaced whole (a SQLite
    // database too, not just its table), and a cancelled or failed export leaves it as it
    // was. A CSV target of the library is a folder with a file for each table.
    const QTemporaryDir folder(QFileInfo(target).absolutePath() +
                               QStringLiteral("/.torvek-export-XXXXXX"));
    if (!folder.isValid()) {
        dialogs_.error(this, QStringLiteral("Ekki tókst að skrifa í möppuna ") +
                                 QFileInfo(target).absolutePath());
        return;
    }
    if (type.type == ExportType::Csv) {
        o.target = utf8(folder.path());
        o.format = "csv";
    } else {
        o.target = utf8(folder.filePath(QFileInfo(target).fileName()));
    }

    ExportRun run;
    o.cancel = &run.cancel;
    o.progress = [&run, this](const ex::Progress& p) {
        run.records = p.records;
        run.total = p.total;
        if (OnExportProgress) OnExportProgress();
    };
    exportCancel_ = &run.cancel;

    QProgressDialog dialog(QStringLiteral("Flyt út ..."), QStringLiteral("Hætta við"), 0, 0, this);
    dialog.setObjectName(QStringLiteral("ExportProgress"));
    dialog.setWindowTitle(QStringLiteral("Flytja út"));
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setMinimumDuration(500);  // a small export shows no dialog at all
    connect(&dialog, &QProgressDialog::canceled, this, [&run] { run.cancel = true; });

    ex::Report report;
    std::thread worker([&] {
        try {
            report = ex::exportTables(o);
        } catch (const std::exception& e) {
            report.error = e.what();
        }
        run.done = true;
    });
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(100);
    connect(&tick, &QTimer::timeout, &loop, [&] {
        if (run.done) {
            loop.quit();
            return;
        }
        const auto total = run.total.load();
        const auto records = run.records.load();
        dialog.setLabelText(QStringLiteral("Skrifaðar %1 af %2 færslum").arg(records).arg(total));
        dialog.setMaximum(int(std::min<uint64_t>(total, INT_MAX)));
        dialog.setValue(int(std::min<uint64_t>(records, INT_MAX)));
    });
    tick.start();
    if (!run.done) loop.exec();
    worker.join();
    tick.stop();
    dialog.hide();
    exportCancel_ = nullptr;

    QString error;
    uint64_t written = 0;
    if (!report.error.empty()) {
        error = QString::fromStdString(report.error);
    } else if (report.tables.empty()) {
        error = QStringLiteral("Taflan var ekki lesin.");
    } else if (report.tables.front().status != ex::TableReport::Status::Written) {
        error = QString::fromStdString(report.tables.front().error);
    } else {
        written = report.tables.front().records;
    }
    if (report.cancelled) {
        showExportResult(
            QStringLiteral("Hætt var við útflutning í %1").arg(QFileInfo(target).fileName()));
        return;
    }
    if (error.isEmpty()) {
        const QStringList files = QDir(folder.path()).entryList(QDir::Files);
        if (files.size() != 1) {
            error = QStringLiteral("Skráin sem var skrifuð fannst ekki.");
        } else {
            QFile::remove(target);
            if (!QFile::rename(folder.filePath(files.front()), target))
                error = QStringLiteral("Ekki tókst að skrifa skrána ") + target;
        }
    }
    if (!error.isEmpty()) {
        showExportResult(QStringLiteral("Útflutningur mistókst: ") + error);
        dialogs_.error(this, QStringLiteral("Ekki tókst að flytja töfluna út í ") + target +
                                 QStringLiteral("\n\rOrsök: ") + error);
        return;
    }
    showExportResult(
        QStringLiteral("Flutt út: %1 færslur í %2").arg(written).arg(QFileInfo(target).fileName()));
}

void TForm1::showExportResult(const QString& text) {
    exportPanel_->setText(QLatin1Char(' ') + text + QLatin1Char(' '));
    exportPanel_->show();
}
