/*
 * Derives the notes folder's groups, texts and suggestions from a file listing, and builds the
 * widgets that show them. The functions in the namespace keep no state and return new values. The
 * header, the form and the file menu change nothing on disk: their buttons and actions emit
 * signals, carrying the file or path concerned where there is one. Names pass through
 * shownFileName() for display, while the signals carry the original values.
 */
#include "workspace/ui/NotesFolderSection.h"

#include "common/text/FileNameOrder.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "workspace/FileTypes.h"
#include "workspace/ui/FileIcon.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <algorithm>

namespace NotesFolderSection {

std::vector<NotesFolderFile> rootFiles(const std::vector<NotesFolderFile>& visible) {
    std::vector<NotesFolderFile> out;
    for (const NotesFolderFile& file : visible)
        if (!file.parentFolder()) out.push_back(file);
    return out;
}

// Nested folders are not merged into their parents. Files in work, work/2024 and work again give
// two groups: work with two files and work/2024 with one.
std::vector<Group> subfolderGroups(const std::vector<NotesFolderFile>& visible) {
    std::vector<Group> groups;
    for (const NotesFolderFile& file : visible) {
        const std::optional<QString> folder = file.parentFolder();
        if (!folder) continue;
        auto at = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.name == *folder; });
        if (at == groups.end()) {
            groups.push_back({*folder, {}});
            // push_back may move the vector's storage, which makes the old iterator invalid, so it
            // is taken anew.
            at = groups.end() - 1;
        }
        at->files.push_back(file);
    }
    const FileNameOrder order;
    // Only the groups are sorted; the files inside each keep the listing's order.
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const Group& a, const Group& b) { return order(a.name, b.name); });
    return groups;
}

// A folder that holds nothing but subfolders is left out: work/2024/a.md alone yields work/2024,
// not work.
QStringList moveDestinations(const std::vector<NotesFolderFile>& files) {
    QStringList out;
    for (const NotesFolderFile& file : files)
        if (const std::optional<QString> folder = file.parentFolder(); folder && !out.contains(*folder)) out << *folder;
    const FileNameOrder order;
    std::stable_sort(out.begin(), out.end(), order);
    return out;
}

// Names at most three folders and counts the rest: a, b, c, d, e gives "Not shown: a, b, c and 2
// more (generated folders)". An empty list still produces the sentence around no names, so call it
// only when something was skipped.
QString skippedFoldersNote(const QStringList& skipped) {
    QString text = QStringLiteral("Not shown: ") + skipped.mid(0, 3).join(QStringLiteral(", "));
    if (skipped.size() >= 4)
        text += QStringLiteral(" and ") + QString::number(skipped.size() - 3) + QStringLiteral(" more");
    return text + QStringLiteral(" (generated folders)");
}

QString problemText(const NotesFolder::Problem& problem) {
    switch (problem.which) {
    case NotesFolder::Problem::Case::missing:
        return QStringLiteral("The notes folder is not on this computer at that path.");
    case NotesFolder::Problem::Case::notADirectory:
        return QStringLiteral("The notes folder path is a file, not a folder.");
    // Leaves the switch for the return below it, the only text that includes the problem's reason.
    case NotesFolder::Problem::Case::unreadable:
        break;
    }
    return QStringLiteral("Orvel can't read the notes folder: ") + problem.reason;
}

QString truncatedNote() {
    // The number comes from the limit itself, so the sentence follows when the limit changes.
    return QStringLiteral("Showing the first ") + QString::number(NotesFolder::maximumFiles) +
           QStringLiteral(" files.");
}

QString grantRefusedText(const QString& path) {
    return QStringLiteral("The system did not grant lasting access to ") + path +
           QStringLiteral(". Choose it again, or pick a folder inside your home directory.");
}

QStringList notesFolderSuggestions(const std::optional<QString>& projectFolder) {
    if (!projectFolder || projectFolder->isEmpty()) return {};
    const QDir dir(*projectFolder);
    if (!dir.exists()) return {};
    QStringList names;
    // The top level only; a link is no folder here, whatever it points at.
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // Matches "note" anywhere and in any case, so "Meeting Notes" and "notebook" both count.
        // Testing the name first spares the file system call for the other entries.
        if (name.startsWith(QLatin1Char('.')) || !name.toLower().contains(QLatin1String("note"))) continue;
        struct stat st {};
        // lstat describes the link itself, where stat would follow it and let a link to a folder
        // through. An entry that vanished since the listing fails the call and is skipped.
        if (::lstat(QFile::encodeName(dir.filePath(name)).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        names << name;
    }
    const FileNameOrder order;
    std::stable_sort(names.begin(), names.end(), order);
    QStringList out;
    // The cut to three comes after the sort, so the first three in order are offered and not the
    // first three found.
    for (const QString& name : names.mid(0, 3)) out << QDir::cleanPath(dir.absoluteFilePath(name));
    return out;
}

QString folderName(const std::optional<QString>& folderPath) {
    // A missing path and one with an empty last component, such as "/", both end up as "Folder".
    const QString name = folderPath ? QFileInfo(*folderPath).fileName() : QString();
    return name.isEmpty() ? QStringLiteral("Folder") : name;
}

QString groupKey(const QString& folder) { return QStringLiteral("sub:") + folder; }

}  // namespace NotesFolderSection

NotesFolderHeader::NotesFolderHeader(const std::optional<QString>& folderPath, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* name = new QLabel(shownFileName(NotesFolderSection::folderName(folderPath)), this);
    name->setTextFormat(Qt::PlainText);
    row->addWidget(name);
    row->addStretch(1);
    // Without a folder there is nothing to reveal, change or stop, so the header ends at the label
    // and both getters return null.
    if (!folderPath) return;
    options_ = new QToolButton(this);
    options_->setIcon(SymbolCatalog::icon(QStringLiteral("ellipsis"), 14, UiStyle::secondary(palette())));
    options_->setAutoRaise(true);
    // A click opens the menu at once, so the button needs no action of its own.
    options_->setPopupMode(QToolButton::InstantPopup);
    options_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    options_->setToolTip(QStringLiteral("Notes folder options"));
    options_->setAccessibleName(QStringLiteral("Notes Folder Options"));
    options_->setObjectName(QStringLiteral("notesFolderOptions"));
    // setMenu() does not take ownership; having the button as parent is what deletes the menu with
    // it.
    menu_ = new QMenu(options_);
    menu_->addAction(QStringLiteral("Reveal in File Manager"), this, &NotesFolderHeader::revealRequested);
    menu_->addAction(QStringLiteral("Change Folder\u2026"), this, &NotesFolderHeader::changeRequested);
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("Stop Showing This Folder"), this, &NotesFolderHeader::stopRequested);
    options_->setMenu(menu_);
    row->addWidget(options_);
}

NoNotesFolderForm::NoNotesFolderForm(const QStringList& suggestions, QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 4, 0, 4);
    stack->setSpacing(8);
    auto* text = new QLabel(
        QStringLiteral("Show a folder of your own text and Markdown files here. They stay where they are, on this "
                       "computer."),
        this);
    text->setWordWrap(true);
    text->setFixedWidth(220);
    text->setFont(UiStyle::font(11.5));
    UiStyle::setTextColor(text, UiStyle::secondary(text->palette()));
    stack->addWidget(text);
    for (const QString& path : suggestions) {
        auto* use = new QPushButton(
            SymbolCatalog::icon(QStringLiteral("folder"), 12, this->palette().color(QPalette::ButtonText)),
            QStringLiteral("Use \u201C") + shownFileName(QFileInfo(path).fileName()) + QStringLiteral("\u201D"), this);
        // The button shows only the last component, so the tooltip gives the whole path to tell
        // folders of the same name apart.
        use->setToolTip(UiStyle::plainToolTip(shownFileName(path)));
        // Emits the path as it was suggested, not the display form, which may have characters
        // replaced or dropped and would then name no real folder.
        connect(use, &QPushButton::clicked, this, [this, path] { Q_EMIT useRequested(path); });
        suggestions_ << use;
        stack->addWidget(use, 0, Qt::AlignLeft);
    }
    choose_ = new QPushButton(QStringLiteral("Choose Folder\u2026"), this);
    connect(choose_, &QPushButton::clicked, this, &NoNotesFolderForm::chooseRequested);
    stack->addWidget(choose_, 0, Qt::AlignLeft);
}

// The handlers capture the file by value, so the menu does not depend on the caller's listing
// staying alive while it is open. The enabled states are fixed here from isDirty; a change of the
// file's state needs a new menu.
NotesFileMenu::NotesFileMenu(const NotesFolderFile& file, bool isDirty, const QStringList& destinations,
                             const std::optional<QString>& folderPath, QWidget* parent)
    : QMenu(parent) {
    addAction(QStringLiteral("Reveal in File Manager"), this, [this, file] { Q_EMIT revealRequested(file); });
    QAction* open =
        addAction(QStringLiteral("Open in Default App"), this, [this, file] { Q_EMIT openRequested(file); });
    // Handing a program to the desktop would run it.
    open->setEnabled(!ProjectFiles::isRunnable(file.url));
    addSeparator();
    addAction(QStringLiteral("Rename\u2026"), this, [this, file] {
        Q_EMIT renameRequested(file);
    })->setEnabled(!isDirty);
    move_ = addMenu(QStringLiteral("Move To"));
    const std::optional<QString> own = file.parentFolder();
    // Only a file inside a subfolder can move to the top; one already there has no parent folder
    // and gets no such entry.
    if (own)
        move_->addAction(QStringLiteral("Top of \u201C") + shownFileName(NotesFolderSection::folderName(folderPath)) +
                             QStringLiteral("\u201D"),
                         this, [this, file] { Q_EMIT moveRequested(file, std::nullopt); });
    for (const QString& destination : destinations) {
        // The file's present folder is no destination. With own as work and destinations work and
        // work/2024, the submenu holds the top entry and work/2024.
        if (destination == own) continue;
        move_->addAction(shownFileName(destination), this,
                         [this, file, destination] { Q_EMIT moveRequested(file, destination); });
    }
    // Apart from unsaved changes, this is true exactly when the submenu has an entry: a file in a
    // subfolder has the top one, and a file at the top needs at least one destination.
    move_->menuAction()->setEnabled(!isDirty && (own || !destinations.isEmpty()));
    addSeparator();
    QAction* trash = addAction(QStringLiteral("Move to Trash"), this, [this, file] { Q_EMIT trashRequested(file); });
    trash->setProperty("destructive", true);
    trash->setEnabled(!isDirty);
}

// Compares the whole label, so "Rename" does not find the entry that ends in an ellipsis
// character. It searches this menu only, not the entries under "Move To", and returns null when
// nothing matches.
QAction* NotesFileMenu::action(const QString& text) const {
    for (QAction* a : actions())
        if (a->text() == text) return a;
    return nullptr;
}

#include "moc_NotesFolderSection.cpp"
