#include "compare/ui/CompareChooser.h"

#include <QFileDialog>
#include <QPointer>

#include <memory>

namespace CompareChooser {

namespace {

Chooser& installed()
{
    static Chooser chooser;
    return chooser;
}

void fileDialog(const Request& request, std::function<void(std::optional<QString>)> done)
{
    auto* dialog = new QFileDialog(request.window, request.message);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The platform's own panel cannot take a file or a folder in one; Qt's can.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setFileMode(request.folders ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, request.acceptLabel);
    dialog->setWindowModality(request.window ? Qt::WindowModal : Qt::ApplicationModal);
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answered, done = std::move(done)](int result) {
        if (std::exchange(*answered, true))
            return;
        const QStringList chosen = dialog->selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty())
            done(chosen.first());
        else
            done(std::nullopt);
    });
    dialog->open();
}

}  // namespace

void install(Chooser chooser) { installed() = std::move(chooser); }

void choose(const Request& request, std::function<void(std::optional<QString>)> done)
{
    if (installed())
        installed()(request, std::move(done));
    else
        fileDialog(request, std::move(done));
}

}  // namespace CompareChooser
