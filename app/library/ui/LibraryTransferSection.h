#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

struct LibraryArchive;
class ModelContext;
namespace LibraryImporter {
class ImportRun;
}
class QDate;
class QLabel;
class QPushButton;

// Asks the person for the export's destination and the file to import. The section never opens
// a dialog itself, so tests answer in place of the person.
class LibraryTransferChooser {
public:
    virtual ~LibraryTransferChooser() = default;
    // `done` gets the chosen path, or "" when the person cancelled.
    virtual void chooseSaveFile(QWidget* parent, const QString& proposedName,
                                std::function<void(const QString&)> done) = 0;
    // `done` gets the chosen files (at most one); empty when the person cancelled.
    virtual void chooseOpenFile(QWidget* parent, std::function<void(const QStringList&)> done) = 0;
};

// The system's file dialogs, JSON files only.
class FileDialogTransferChooser final : public LibraryTransferChooser {
public:
    void chooseSaveFile(QWidget* parent, const QString& proposedName,
                        std::function<void(const QString&)> done) override;
    void chooseOpenFile(QWidget* parent, std::function<void(const QStringList&)> done) override;
};

// The "Library" section of a settings form: Export Library… and Import Library…, with the outcome
// of the last one below the buttons. The export's snapshot is taken on the GUI thread; encoding
// and writing, and the import file's read (at most 32 MB), decoding and field checks, run on the
// core-call executor, and the buttons are off meanwhile. A large import is then added in steps,
// with the count shown. A result that arrives after the section is gone is dropped.
class LibraryTransferSection : public QWidget {
    Q_OBJECT

public:
    LibraryTransferSection(ModelContext* context, std::shared_ptr<LibraryTransferChooser> chooser,
                           QWidget* parent = nullptr);
    ~LibraryTransferSection() override;

    // Above this many records an import is added in steps of importStepRecords, one per turn of
    // the event loop, so that the window keeps answering.
    static constexpr qsizetype steppedImportRecords = 2000;
    static constexpr qsizetype importStepRecords = 200;
    // What one step may hold the event loop for, about: later steps take fewer records when a
    // step took longer.
    static constexpr qint64 importStepBudgetMs = 25;

    // "Orvel Library " and the day, as the save dialog proposes it (without the extension).
    static QString defaultExportFileName(const QDate& today);
    static QString defaultExportFileName();

    std::optional<QString> message() const { return message_; }
    std::optional<QString> failure() const { return failure_; }
    bool isBusy() const { return busy_; }

    QPushButton* exportButton() const { return exportButton_; }
    QPushButton* importButton() const { return importButton_; }
    QLabel* messageLabel() const { return messageText_; }
    QLabel* failureLabel() const { return failureText_; }

    void startExport();
    void startImport();

Q_SIGNALS:
    // After every change of the message, the failure or the busy state.
    void stateChanged();

private:
    void finishExport(const QString& path);
    void finishImport(const QStringList& files);
    void continueImport();
    void setOutcome(const std::optional<QString>& message, const std::optional<QString>& failure);
    void setBusy(bool busy);

    ModelContext* context_;
    std::shared_ptr<LibraryTransferChooser> chooser_;
    // The snapshot waiting for the save dialog's answer.
    std::shared_ptr<const LibraryArchive> pendingExport_;
    // The import running in steps, if any.
    std::shared_ptr<LibraryImporter::ImportRun> run_;
    qsizetype stepSize_ = -1;
    std::optional<QString> message_;
    std::optional<QString> failure_;
    bool busy_ = false;
    QPushButton* exportButton_ = nullptr;
    QPushButton* importButton_ = nullptr;
    QWidget* messageRow_ = nullptr;
    QLabel* messageText_ = nullptr;
    QWidget* failureRow_ = nullptr;
    QLabel* failureText_ = nullptr;
};
