/*
 * Runs a folder dialog to its end within one call and reduces the outcome to a path or nullopt.
 */
#include "widgets/ui/FolderPanel.h"

#include <QFileDialog>

std::optional<QString> chooseFolderPanel(const FolderPanelRequest& request, QWidget* parent) {
    QFileDialog panel(parent, request.message, request.startFolder);
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly, true);
    panel.setLabelText(QFileDialog::Accept, request.acceptTitle);
    panel.setWindowModality(Qt::ApplicationModal);
    if (panel.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = panel.selectedFiles();
    // An accepted dialog without a usable path counts as cancelled.
    if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
    return chosen.first();
}
