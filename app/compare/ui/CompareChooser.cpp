/*
 * Asks the user for a path in a dialog and passes the answer to a callback. choose() looks at the
 * installed chooser on each call and uses it in place of the dialog if there is one. Otherwise
 * fileDialog() opens a panel that deletes itself when closed, and returns without waiting. Where
 * folders may be chosen, the panel is a subclass that changes what accepting a folder does.
 */
#include "compare/ui/CompareChooser.h"
#include "compare/ui/CompareChooserTesting.h"
#include "common/HomePaths.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QItemSelectionModel>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>

#include <memory>

namespace CompareChooser {

namespace {

// Empty until install() fills it, and empty means the file dialog. The static inside the function
// is made on first use, so it doesn't depend on the order in which files are initialised.
CompareChooserTesting::Chooser& installed() {
    static CompareChooserTesting::Chooser chooser;
    return chooser;
}

// Qt's panel in any-file mode steps into a folder instead of choosing it; this one chooses an
// existing file or folder, and only an existing one. Opening a folder still works by
// double-clicking it.
class FileOrFolderDialog : public QFileDialog {
public:
    FileOrFolderDialog(QWidget* parent, const QString& caption, QString acceptLabel)
        : QFileDialog(parent, caption, dialogStartFolder()), acceptLabel_(std::move(acceptLabel)) {
        // The accept() override and the searches for child widgets below need Qt's own panel; a
        // native one would offer neither.
        setOption(QFileDialog::DontUseNativeDialog, true);
        setFileMode(QFileDialog::AnyFile);
        setAcceptMode(QFileDialog::AcceptOpen);
        setLabelText(QFileDialog::Accept, acceptLabel_);
        // The panel renames its button "Open" over a folder; here the button chooses it.
        connect(this, &QFileDialog::currentChanged, this, [this] { relabel(); });
        connect(this, &QFileDialog::directoryEntered, this, [this] { relabel(); });
        // The line edit and the views are parts of Qt's panel, found by type. If one isn't there,
        // its connection is left out and the rest still works.
        if (auto* edit = findChild<QLineEdit*>()) connect(edit, &QLineEdit::textChanged, this, [this] { relabel(); });
        for (auto* view : findChildren<QAbstractItemView*>())
            if (view->selectionModel())
                connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { relabel(); });
    }

    void accept() override {
        const QStringList chosen = selectedFiles();
        if (chosen.size() != 1) {
            QFileDialog::accept();
            return;
        }
        const QFileInfo info(chosen.first());
        // A name that doesn't exist leaves the panel open for another try.
        if (!info.exists()) return;
        // Goes past QFileDialog::accept(), which would step into the folder. That also skips its
        // fileSelected signal, so fileDialog() listens to finished and reads selectedFiles().
        QDialog::accept();
    }

private:
    void relabel() {
        if (auto* box = findChild<QDialogButtonBox*>())
            if (QPushButton* button = box->button(QDialogButtonBox::Open)) button->setText(acceptLabel_);
    }

    QString acceptLabel_;
};

void fileDialog(const Request& request, std::function<void(std::optional<QString>)> done) {
    QFileDialog* dialog = nullptr;
    if (request.folders) {
        dialog = new FileOrFolderDialog(request.window, request.message, request.acceptLabel);
    } else {
        dialog = new QFileDialog(request.window, request.message, dialogStartFolder());
        dialog->setOption(QFileDialog::DontUseNativeDialog, true);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setLabelText(QFileDialog::Accept, request.acceptLabel);
    }
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(request.window ? Qt::WindowModal : Qt::ApplicationModal);
    // Shared because the lambda below can't change what it captures by value. It lets `done` run
    // once even if finished were emitted again.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answered, done = std::move(done)](int result) {
        if (std::exchange(*answered, true)) return;
        const QStringList chosen = dialog->selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty())
            done(chosen.first());
        else
            done(std::nullopt);
    });
    // Returns at once, so the connected lambda holds its own `done` and keeps no reference to the
    // request.
    dialog->open();
}

}  // namespace

void choose(const Request& request, std::function<void(std::optional<QString>)> done) {
    if (installed())
        installed()(request, std::move(done));
    else
        fileDialog(request, std::move(done));
}

}  // namespace CompareChooser

namespace CompareChooserTesting {
void install(Chooser chooser) { CompareChooser::installed() = std::move(chooser); }
}  // namespace CompareChooserTesting
