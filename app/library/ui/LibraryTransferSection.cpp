/*
 * Runs the library's export and import from two buttons and shows how each ended. An export takes
 * its snapshot on the GUI thread, asks for a path, then encodes and writes on the executor. An
 * import asks for a file, reads, decodes and mends it on the executor, then adds the records on
 * the GUI thread in steps. Both report through setOutcome, and busy_ keeps a second transfer from
 * starting while one is at work.
 */
#include "library/ui/LibraryTransferSection.h"
#include "common/HomePaths.h"

#include "common/SafeFile.h"
#include "connect/CoreCallExecutor.h"
#include "connect/credentials/SecretGate.h"
#include "library/archive/ImportChecks.h"
#include "library/archive/LibraryArchive.h"
#include "library/archive/LibraryImporter.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QDate>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <variant>

namespace {

const QString kJsonFilter = QStringLiteral("JSON (*.json)");

// A symbol beside a wrapping plain-text label: file names in these texts are never markup.
QWidget* outcomeRow(const QString& symbol, const QColor& tint, QLabel** text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(row);
    icon->setPixmap(SymbolCatalog::pixmap(symbol, 14, tint, row->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignTop);
    layout->addWidget(icon);
    *text = new QLabel(row);
    (*text)->setTextFormat(Qt::PlainText);
    (*text)->setWordWrap(true);
    (*text)->setFont(UiStyle::font(12));
    QPalette palette = (*text)->palette();
    palette.setColor(QPalette::WindowText, tint);
    (*text)->setPalette(palette);
    layout->addWidget(*text, 1);
    // Hidden until setOutcome has a text for it.
    row->hide();
    return row;
}

}  // namespace

// Returns as soon as the dialog is open; done is called later, with an empty path when the person
// cancels. The dialog deletes itself on closing, so nobody has to keep it.
void FileDialogTransferChooser::chooseSaveFile(QWidget* parent, const QString& proposedName,
                                               std::function<void(const QString&)> done) {
    auto* dialog = new QFileDialog(parent, QStringLiteral("Export Library"), dialogStartFolder());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilter(kJsonFilter);
    // A name typed without an ending gets .json.
    dialog->setDefaultSuffix(QStringLiteral("json"));
    dialog->selectFile(proposedName);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        const QStringList chosen = dialog->selectedFiles();
        // The result is checked as well as the list, because a cancelled dialog can still report a
        // selected file.
        done(result == QDialog::Accepted && !chosen.isEmpty() ? chosen.first() : QString());
    });
    dialog->open();
}

void FileDialogTransferChooser::chooseOpenFile(QWidget* parent, std::function<void(const QStringList&)> done) {
    auto* dialog = new QFileDialog(parent, QStringLiteral("Import Library"), dialogStartFolder());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(kJsonFilter);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        // Passes on one file at most, and an empty list for a cancelled dialog.
        done(result == QDialog::Accepted ? dialog->selectedFiles().mid(0, 1) : QStringList());
    });
    dialog->open();
}

LibraryTransferSection::LibraryTransferSection(ModelContext* context, std::shared_ptr<LibraryTransferChooser> chooser,
                                               QWidget* parent)
    : QWidget(parent), context_(context), chooser_(std::move(chooser)) {
    auto* layout = new QVBoxLayout(this);
    auto* header = new QLabel(QStringLiteral("Library"), this);
    header->setFont(UiStyle::font(13, QFont::DemiBold));
    layout->addWidget(header);

    exportButton_ = new QPushButton(QStringLiteral("Export Library\u2026"), this);
    importButton_ = new QPushButton(QStringLiteral("Import Library\u2026"), this);
    // The stretch after each button keeps it at its natural width at the row's start.
    for (QPushButton* button : {exportButton_, importButton_}) {
        auto* row = new QHBoxLayout;
        row->addWidget(button);
        row->addStretch(1);
        layout->addLayout(row);
    }
    connect(exportButton_, &QPushButton::clicked, this, &LibraryTransferSection::startExport);
    connect(importButton_, &QPushButton::clicked, this, &LibraryTransferSection::startImport);

    messageRow_ = outcomeRow(QStringLiteral("checkmark.circle.fill"), UiStyle::green(), &messageText_, this);
    failureRow_ = outcomeRow(QStringLiteral("exclamationmark.triangle.fill"), UiStyle::red(), &failureText_, this);
    layout->addWidget(messageRow_);
    layout->addWidget(failureRow_);

    auto* footer =
        new QLabel(QStringLiteral("Exports workspaces, connections, accounts, tags and tunnels as JSON. "
                                  "Passwords, keys and tokens stay in your keychain and are re-entered after "
                                  "import. Importing adds what is missing and never overwrites."),
                   this);
    footer->setWordWrap(true);
    footer->setFont(UiStyle::font(11));
    UiStyle::setTextColor(footer, UiStyle::secondary(footer->palette()));
    layout->addWidget(footer);
}

LibraryTransferSection::~LibraryTransferSection() = default;

QString LibraryTransferSection::defaultExportFileName(const QDate& today) {
    return QStringLiteral("Orvel Library ") + today.toString(QStringLiteral("yyyy-MM-dd"));
}

QString LibraryTransferSection::defaultExportFileName() { return defaultExportFileName(QDate::currentDate()); }

void LibraryTransferSection::startExport() {
    if (busy_) return;
    setOutcome(std::nullopt, std::nullopt);
    // Taken before the dialog opens, so the file holds the library as it was at the click, and a
    // failure shows before the person is asked for a name.
    auto snapshot = LibraryArchive::snapshot(context_);
    if (const auto* failed = std::get_if<LibraryArchive::Failure>(&snapshot)) {
        setOutcome(std::nullopt, QStringLiteral("Couldn\u2019t build the export: ") + failed->description);
        return;
    }
    // Shared and const, so the executor's thread can read the archive without a copy and without
    // anyone changing it meanwhile.
    pendingExport_ = std::make_shared<const LibraryArchive>(std::get<LibraryArchive>(std::move(snapshot)));
    // The chooser may answer after this section is destroyed; the pointer is null by then and the
    // answer is dropped.
    QPointer<LibraryTransferSection> self(this);
    chooser_->chooseSaveFile(this, defaultExportFileName() + QStringLiteral(".json"), [self](const QString& path) {
        if (self) self->finishExport(path);
    });
}

void LibraryTransferSection::finishExport(const QString& path) {
    // Taken out of the member before anything else, so a cancelled export lets go of its snapshot
    // too.
    const std::shared_ptr<const LibraryArchive> archive = std::move(pendingExport_);
    pendingExport_.reset();
    if (path.isEmpty() || !archive) return;  // cancelled
    setBusy(true);
    // Encoding and the write may wait on the disk; the export is one of the person's own files.
    const QFuture<std::optional<QString>> written = CoreCallExecutor::shared().submit(
        [archive, path]() -> std::optional<QString> {
            // Runs off the GUI thread and captures only the archive and the path, so it touches
            // neither widgets nor the model and does not depend on the section staying alive.
            auto bytes = LibraryArchive::encoded(*archive);
            if (const auto* failed = std::get_if<LibraryArchive::Failure>(&bytes))
                return QStringLiteral("Couldn\u2019t build the export: ") + failed->description;
            QString error;
            if (!SafeFile::replacePrivate(path, std::get<QByteArray>(bytes), &error)) return error;
            return std::nullopt;
        },
        CoreCallPriority::userInitiated);
    // The result is empty on success and otherwise the text to show. This part changes widgets, so
    // it belongs on the GUI thread.
    CoreCallExecutor::deliver(written, this, [this, path](const std::optional<QString>& error) {
        setBusy(false);
        if (error)
            setOutcome(std::nullopt, *error);
        else
            setOutcome(QStringLiteral("Exported to ") + QFileInfo(path).fileName() + QLatin1Char('.'), std::nullopt);
    });
}

void LibraryTransferSection::startImport() {
    if (busy_) return;
    QPointer<LibraryTransferSection> self(this);
    chooser_->chooseOpenFile(this, [self](const QStringList& files) {
        if (self) self->finishImport(files);
    });
}

void LibraryTransferSection::finishImport(const QStringList& files) {
    // Clears the last outcome even when the person cancelled, since this comes before the check
    // for an empty list.
    setOutcome(std::nullopt, std::nullopt);
    if (files.isEmpty()) return;
    setBusy(true);
    // A FIFO or device picked in the dialog must not hold the window: read off the GUI thread,
    // regular files only, without blocking on the open, and at most a bound that no real library
    // comes near. Decoding runs there too; only adding the records touches the model.
    const QString path = files.first();
    // What a readable file yields: the mended archive and the list of what mending changed, which
    // the import run is given along with it. A refused file yields its text instead, as the
    // variant's other side.
    struct Checked {
        std::shared_ptr<const LibraryArchive> archive;
        QStringList changes;
    };
    using Decoded = std::variant<Checked, QString>;
    const QFuture<std::shared_ptr<Decoded>> read = CoreCallExecutor::shared().submit(
        [path] {
            using LibraryImporter::ImportError;
            // Follows links, so a link picked in the dialog is read as the file it points to.
            const SafeFile::Read file =
                SafeFile::read(path, LibraryImporter::maxImportFileBytes, SafeFile::Links::follow);
            // These two failures get the importer's own wording; the remaining ones show the
            // reason SafeFile gives.
            if (file.failure == SafeFile::Failure::notRegular)
                return std::make_shared<Decoded>(ImportError::unreadable().description());
            if (file.failure == SafeFile::Failure::tooLarge)
                return std::make_shared<Decoded>(ImportError::tooLarge().description());
            if (!file.ok()) return std::make_shared<Decoded>(file.reason());
            auto decoded = LibraryArchive::decode(file.bytes);
            if (const auto* refused = std::get_if<ImportError>(&decoded))
                return std::make_shared<Decoded>(refused->description());
            // Not const yet, because mend changes the archive in place. It becomes const on its
            // way into Checked, before the GUI thread sees it.
            auto archive = std::make_shared<LibraryArchive>(std::get<LibraryArchive>(std::move(decoded)));
            const QStringList changes = ImportChecks::mend(*archive, SecretGate::importGate().get());
            return std::make_shared<Decoded>(Checked{std::move(archive), changes});
        },
        CoreCallPriority::userInitiated);
    CoreCallExecutor::deliver(read, this, [this](const std::shared_ptr<Decoded>& decoded) {
        // Reading is over, so a refusal returns with the buttons enabled again; for a good file,
        // busy is set once more below before the records are added.
        setBusy(false);
        if (const auto* refused = std::get_if<QString>(decoded.get())) {
            setOutcome(std::nullopt, *refused);
            return;
        }
        const Checked& checked = std::get<Checked>(*decoded);
        run_ = std::make_shared<LibraryImporter::ImportRun>(checked.archive, checked.changes, context_, QDateTime(),
                                                            SecretGate::importGate());
        // A small file goes in at once, saved once; a large one in steps, one per turn of the
        // event loop, with the count shown meanwhile, so the window keeps answering.
        stepSize_ = run_->total() > steppedImportRecords ? importStepRecords : -1;
        setBusy(true);
        continueImport();
    });
}

// Does one step and, while records remain, queues itself for the next turn of the event loop; the
// last turn clears run_ and shows the result.
void LibraryTransferSection::continueImport() {
    // This copy keeps the run alive past run_.reset() below, as its error and counts are read
    // afterwards.
    const std::shared_ptr<LibraryImporter::ImportRun> run = run_;
    if (!run) return;
    QElapsedTimer took;
    took.start();
    const bool more = run->step(stepSize_);
    // A step costs what its records and their save cost on this machine: the next one is sized
    // to take about importStepBudgetMs, never more than importStepRecords.
    if (stepSize_ > 0) {
        // At least 1 ms, as a faster step would otherwise divide by zero.
        const qint64 ms = std::max<qint64>(took.elapsed(), 1);
        // Scales the size by budget over time taken: with a budget of 50 ms, 200 records that took
        // 100 ms give 200 * 50 / 100 = 100 for the next step. The lower bound of 1 keeps a very
        // slow step from rounding down to 0.
        stepSize_ = std::clamp<qsizetype>(stepSize_ * importStepBudgetMs / ms, 1, importStepRecords);
    }
    if (more) {
        // The English locale groups the digits whatever the system's language is: 1234 shows as
        // 1,234.
        setOutcome(QStringLiteral("Importing\u2026 ") + QLocale(QLocale::English).toString(run->done()) +
                       QStringLiteral(" of ") + QLocale(QLocale::English).toString(run->total()) +
                       QStringLiteral(" records"),
                   std::nullopt);
        // A zero timer lets painting and input that are waiting go first. With this as its
        // context, the call is dropped if the section is destroyed in between.
        QTimer::singleShot(0, this, &LibraryTransferSection::continueImport);
        return;
    }
    run_.reset();
    setBusy(false);
    if (const std::optional<StoreError>& failed = run->error()) {
        QString text = failed->description();
        // The hint about kept records appears only when at least one connection or workspace was
        // added before the failure.
        if (run->counts().connections + run->counts().workspaces > 0)
            text += QStringLiteral(" What was added before stays; importing the file again adds the rest.");
        setOutcome(std::nullopt, text);
        return;
    }
    setOutcome(LibraryImporter::summaryMessage(run->counts()), std::nullopt);
}

// Replaces both texts at once: a side given as nullopt is emptied and its row hidden, so passing
// two of them clears the outcome.
void LibraryTransferSection::setOutcome(const std::optional<QString>& message, const std::optional<QString>& failure) {
    message_ = message;
    failure_ = failure;
    messageText_->setText(message.value_or(QString()));
    failureText_->setText(failure.value_or(QString()));
    messageRow_->setVisible(message.has_value());
    failureRow_->setVisible(failure.has_value());
    Q_EMIT stateChanged();
}

// The disabled buttons stop clicks, and the start methods test busy_ themselves for calls that
// come another way. Listeners are told before any outcome that follows: at the end of a stepped
// import, the first signal still finds the progress text in message_.
void LibraryTransferSection::setBusy(bool busy) {
    busy_ = busy;
    exportButton_->setEnabled(!busy);
    importButton_->setEnabled(!busy);
    Q_EMIT stateChanged();
}

#include "moc_LibraryTransferSection.cpp"
