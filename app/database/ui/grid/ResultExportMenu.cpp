/*
 * Offers a query result for export to a file through a tool button whose menu lists the formats.
 * setContents packs the result into a fresh shared input, and rebuild derives the menu, tooltips
 * and enabled state from it. Choosing a format runs exportAs, which asks for a destination and
 * hands the input to a worker thread. The watcher's finished signal then brings control back to
 * finish, which reports analytics, shows an alert and emits exportFinished. One export runs at a
 * time, with exporting_ as the gate.
 */
#include "database/ui/grid/ResultExportMenu.h"
#include "database/ui/grid/ResultExportMenuTesting.h"
#include "common/HomePaths.h"

#include "common/DebugLog.h"
#include "common/FileRevealer.h"
#include "database/session/SqlEngineSpec.h"
#include "telemetry/analytics/FeatureAnalytics.h"
#include "widgets/ui/SymbolCatalog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QtConcurrent/QtConcurrentRun>

#include <mutex>

namespace {

// Process-wide replacements for the save panel and the file factory. The mutex guards both fields,
// so take it for every read or write.
struct ExportSeams {
    std::mutex mutex;
    ResultExportMenuTesting::DestinationChooser chooser;
    ResultExportFileFactory fileFactory;
};

// The local static is built on first use, and C++ makes that initialisation thread-safe.
ExportSeams& exportSeams() {
    static ExportSeams seams;
    return seams;
}

// Blocks in a nested event loop until the panel closes, so other events, including ones that
// change this menu, are handled meanwhile. Cancelling gives none.
std::optional<QString> runSavePanel(QWidget* parent, ResultExportFormat format, const QString& proposedName) {
    QFileDialog panel(parent, QStringLiteral("Export Results"), dialogStartFolder());
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    panel.setLabelText(QFileDialog::Accept, QStringLiteral("Export"));
    panel.setNameFilter(ResultExportFormats::nameFilter(format));
    // Added by Qt when the typed name has no suffix, so "orders" still gets the format's
    // extension.
    panel.setDefaultSuffix(ResultExportFormats::fileExtension(format));
    panel.selectFile(proposedName);
    panel.setWindowModality(Qt::ApplicationModal);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
    return panel.selectedFiles().constFirst();
}

// The leading space is part of the word, so callers append it straight to the number: 1 gives "1
// row", 0 and 2 give "0 rows" and "2 rows".
QString exportRowWord(qint64 n) { return n == 1 ? QStringLiteral(" row") : QStringLiteral(" rows"); }

}  // namespace

// input_ starts as an empty input rather than null, because rebuild and exportAs dereference it
// without a check.
ResultExportMenu::ResultExportMenu(QWidget* parent)
    : QWidget(parent),
      input_(std::make_shared<ResultExportInput>()),
      button_(new QToolButton(this)),
      menu_(new QMenu(this)),
      progress_(new QProgressBar(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_->setText(QStringLiteral("Export"));
    button_->setIcon(
        SymbolCatalog::icon(QStringLiteral("square.and.arrow.up"), 16, palette().color(QPalette::ButtonText)));
    button_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button_->setPopupMode(QToolButton::InstantPopup);
    button_->setMenu(menu_);
    // QMenu hides its actions' tooltips by default; without this the reason for a disabled INSERT
    // item would not appear.
    menu_->setToolTipsVisible(true);
    progress_->setRange(0, 0);  // busy
    progress_->setTextVisible(false);
    progress_->setFixedSize(48, 8);
    progress_->hide();
    layout->addWidget(button_);
    layout->addWidget(progress_);
    rebuild();
}

ResultExportMenu::~ResultExportMenu() {
    // A running writer keeps its own copy of the rows; its outcome is no longer wanted.
    watcher_.disconnect();
}

// Builds a new input instead of changing the current one, since a running worker may still be
// reading that one through its own shared pointer.
void ResultExportMenu::setContents(Contents contents) {
    auto input = std::make_shared<ResultExportInput>();
    input->columns = std::move(contents.columns);
    input->rows = std::move(contents.rows);
    input->tableName = std::move(contents.tableName);
    input->quotedColumns = std::move(contents.quotedColumns);
    if (contents.databaseType) input->engine = SQLEngine::fromRawValue(*contents.databaseType);
    // The spec is taken only when its engine matches the one databaseType names. This and the line
    // above must read databaseType before it is moved into the member below.
    if (contents.spec && input->engine && contents.spec->engine() == *input->engine) input->spec = contents.spec;
    input->binaryColumns = std::move(contents.binaryColumns);
    input->columnTypes = std::move(contents.columnTypes);
    input->fullValue = std::move(contents.fullValue);
    // Needs the fully filled input, and must come before the pointer is moved away on the next
    // line.
    insertBlocker_ = sqlInsertBlocker(*input);
    input_ = std::move(input);
    suggestedName_ = std::move(contents.suggestedName);
    databaseType_ = std::move(contents.databaseType);
    rebuild();
}

// Drops path separators, colons and quote characters, then trims: "public"."a/b" becomes
// public.ab. A name with nothing left, such as one made only of quotes, becomes "results".
QString ResultExportMenu::fileBaseName(const QString& suggestedName) {
    QString name;
    for (const QChar c : suggestedName)
        if (c != u'/' && c != u'\\' && c != u':' && c != u'"' && c != u'\'' && c != u'`') name += c;
    name = name.trimmed();
    return name.isEmpty() ? QStringLiteral("results") : name;
}

void ResultExportMenu::rebuild() {
    // The items read the result when chosen, so only a change in which are offered renews them.
    const std::pair<bool, std::optional<QString>> offered{input_->tableName.has_value(), insertBlocker_};
    if (builtFor_ != offered) {
        builtFor_ = offered;
        menu_->clear();
        for (const ResultExportFormat format : ResultExportFormats::allCases()) {
            // Without a table name the INSERT item is left out; with a name but a blocker it is
            // shown disabled, with the blocker as its tooltip.
            if (format == ResultExportFormat::sqlInsert && !input_->tableName) continue;
            QAction* action = menu_->addAction(ResultExportFormats::menuTitle(format));
            if (format == ResultExportFormat::sqlInsert && insertBlocker_) {
                action->setEnabled(false);
                action->setToolTip(*insertBlocker_);
            }
            connect(action, &QAction::triggered, this, [this, format] { exportAs(format); });
        }
    }
    const qint64 rows = rowCount();
    // Runs on every call, even when the menu items are kept, because the row count and exporting_
    // change independently of which formats are offered.
    setEnabled(rows > 0 && !exporting_);
    const QString tip =
        rows > 0 ? QStringLiteral("Export all ") + QLocale().toString(rows) + QStringLiteral(" rows to a file")
                 : QStringLiteral("Nothing to export");
    setToolTip(tip);
    button_->setToolTip(tip);
    button_->setVisible(!exporting_);
    progress_->setVisible(exporting_);
}

// Emits only on a real change, and after rebuild, so receivers of the signal find the button and
// progress bar already switched.
void ResultExportMenu::setExporting(bool value) {
    if (exporting_ == value) return;
    exporting_ = value;
    rebuild();
    Q_EMIT exportingChanged(value);
}

namespace ResultExportMenuTesting {

// An empty chooser brings the save panel back, since exportAs falls back to it.
void setDestinationChooser(DestinationChooser chooser) {
    std::lock_guard<std::mutex> hold(exportSeams().mutex);
    exportSeams().chooser = std::move(chooser);
}

// Takes effect from the next export; one already started holds its own copy of the factory.
void setFileFactory(ResultExportFileFactory factory) {
    std::lock_guard<std::mutex> hold(exportSeams().mutex);
    exportSeams().fileFactory = std::move(factory);
}

}  // namespace ResultExportMenuTesting

// Returns without any signal when there is nothing to export, an export is running, INSERT is
// blocked or no destination is chosen.
void ResultExportMenu::exportAs(ResultExportFormat format) {
    if (exporting_ || input_->rows.empty()) return;
    if (format == ResultExportFormat::sqlInsert && insertBlocker_) return;
    ResultExportMenuTesting::DestinationChooser chooser;
    ResultExportFileFactory factory;
    {
        // Both are copied out so that the lock is released before the chooser runs. A chooser that
        // called a setter above would otherwise deadlock, as the mutex is not recursive.
        std::lock_guard<std::mutex> hold(exportSeams().mutex);
        chooser = exportSeams().chooser;
        factory = exportSeams().fileFactory;
    }
    const QString proposed = fileBaseName(suggestedName_) + u'.' + ResultExportFormats::fileExtension(format);
    const std::optional<QString> destination =
        chooser ? chooser(this, format, proposed) : runSavePanel(this, format, proposed);
    if (!destination || destination->isEmpty()) return;
    // The panel ran its own loop: another export may have started meanwhile.
    if (exporting_) return;

    setExporting(true);
    // Shares ownership with the worker, so the rows stay alive and unchanged even if setContents
    // swaps input_ during the write.
    const std::shared_ptr<const ResultExportInput> input = input_;
    const QString path = *destination;
    const qint64 rows = qint64(input->rows.size());
    QElapsedTimer clock;
    // Started after the panel has closed, so the time spent choosing a file is not counted.
    clock.start();
    // Drops the previous export's connection; otherwise finish would run again with that export's
    // format, path and clock. The new connection is made before setFuture so that a quick worker's
    // finished signal is not missed.
    watcher_.disconnect(this);
    connect(&watcher_, &QFutureWatcherBase::finished, this,
            [this, format, path, rows, clock] { finish(format, path, rows, clock.elapsed()); });
    // The closure captures no this, so the write can outlast the widget.
    watcher_.setFuture(
        QtConcurrent::run([input, format, path, factory] { return writeResultExport(*input, format, path, factory); }));
}

AnalyticsParameters ResultExportMenu::commonExtras(ResultExportFormat format) const {
    return {{QStringLiteral("Format"), ResultExportFormats::analyticsName(format)},
            {QStringLiteral("Source"), QStringLiteral("results-grid")}};
}

// An outcome of none means success; a value describes the failure. exporting_ is cleared before
// the alert and exportFinished, so a receiver can start another export at once.
void ResultExportMenu::finish(ResultExportFormat format, const QString& destination, qint64 rows, qint64 elapsedMs) {
    std::optional<ResultExportFailure> outcome;
    try {
        // result() rethrows what the worker threw, which is why it sits inside the try.
        outcome = watcher_.future().result();
    } catch (...) {
        // The writer threw (out of memory on a huge result, say); an exception must not leave a slot.
        outcome = ResultExportFailure{};
        outcome->message = QStringLiteral("Export failed");
    }
    setExporting(false);
    AnalyticsParameters extras = commonExtras(format);
    if (!outcome) {
        debugLog(LogCategory::app, [&]() -> QString {
            return QStringLiteral("exported ") + QString::number(rows) + QStringLiteral(" rows as ") +
                   ResultExportFormats::rawValue(format);
        });
        extras.insert(QStringLiteral("Rows"), exportRowsBucket(rows));
        // Whole seconds, rounded down: 1999 ms is sent as "1".
        extras.insert(QStringLiteral("Seconds"), QString::number(elapsedMs / 1000));
        AnalyticsSeam::shared()->send(QStringLiteral("FeatureUsed"),
                                      featureAnalyticsProperties(QStringLiteral("export"), databaseType_, extras));
        // The alert opens without blocking, so exportFinished is emitted while it is still on
        // screen.
        showSuccess(destination, rows);
        Q_EMIT exportFinished(true);
        return;
    }
    // The destination was never replaced: a failed export leaves an existing file as it was.
    extras.insert(QStringLiteral("ErrorType"), outcome->errorType());
    extras.insert(QStringLiteral("ErrorClass"), outcome->errorClass());
    AnalyticsSeam::shared()->send(QStringLiteral("FeatureFailed"),
                                  featureAnalyticsProperties(QStringLiteral("export"), databaseType_, extras));
    showFailure(outcome->message);
    Q_EMIT exportFinished(false);
}

void ResultExportMenu::showSuccess(const QString& destination, qint64 rows) {
    // Must come before succeeded_ is set: closing an open alert emits its finished signal at once,
    // and the handler of an earlier success alert would clear the new value.
    if (alert_) alert_->close();
    succeeded_ = destination;
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Export Complete"),
                                QLocale().toString(rows) + exportRowWord(rows) + QStringLiteral(" written to ") +
                                    QFileInfo(destination).fileName() + u'.',
                                QMessageBox::NoButton, this);
    // Keeps a file name that contains markup from being rendered as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* reveal = box->addButton(QStringLiteral("Show in File Manager"), QMessageBox::ActionRole);
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    box->setDefaultButton(ok);
    // Escape and closing the window count as OK, so neither opens the file manager.
    box->setEscapeButton(ok);
    connect(box, &QMessageBox::buttonClicked, this, [reveal, destination](QAbstractButton* clicked) {
        if (clicked == reveal) FileRevealer::shared()->revealFile(destination);
    });
    connect(box, &QDialog::finished, this, [this] { succeeded_.reset(); });
    alert_ = box;
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

// Follows the same order as showSuccess: close the old alert, store the message, then open. The
// stored message lasts until this alert is finished.
void ResultExportMenu::showFailure(const QString& message) {
    if (alert_) alert_->close();
    failure_ = message;
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Export Failed"), message, QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    connect(box, &QDialog::finished, this, [this] { failure_.reset(); });
    alert_ = box;
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

#include "moc_ResultExportMenu.cpp"
