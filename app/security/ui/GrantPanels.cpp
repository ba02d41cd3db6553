/*
 * Shows a modal dialog for choosing a folder and returns its path, and registers an instance of
 * this class as the granted-folders store's chooser.
 */
#include "security/ui/GrantPanels.h"

#include <QApplication>
#include <QFileDialog>

std::optional<QString> GrantPanels::chooseFolder(const FolderPanelRequest& request) {
    QFileDialog panel(QApplication::activeWindow(), request.message);
    panel.setObjectName(QStringLiteral("grantFolderPanel"));
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly, true);
    panel.setLabelText(QFileDialog::Accept, request.acceptTitle);
    // Hidden is added to the existing filter bits; setting it alone would lose the others.
    if (request.showsHiddenFiles) panel.setFilter(panel.filter() | QDir::Hidden);
    if (!request.startFolder.isEmpty()) panel.setDirectory(request.startFolder);
    // Blocks until the dialog closes; cancelling and an empty choice both give nullopt.
    if (panel.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = panel.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
    return chosen.first();
}

void GrantPanels::registerWithStore() { GrantedFoldersStore::registerFolderChooser(std::make_shared<GrantPanels>()); }
