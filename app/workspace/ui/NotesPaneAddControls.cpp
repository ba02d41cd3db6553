/*
 * Builds three small widgets that offer adding notes and say where notes are kept, with their
 * fixed wording supplied by free functions. Clicks and menu entries leave as signals; nothing here
 * creates a note or reads a folder. The widgets are set up completely in their constructors and
 * have no update path, so a different folder path, workspace name or empty state calls for a new
 * widget. Child widgets are owned through Qt parents, and the stored pointers merely give access
 * to them.
 */
#include "workspace/ui/NotesPaneAddControls.h"

#include "common/HomePaths.h"
#include "widgets/ui/text/EditorMessageView.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "workspace/ui/FileIcon.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace {

// Needs a non-null parent, because the icon colour is taken from its palette. That colour is
// picked once, when the button is made. The accessible name is set because the button shows an
// icon without text, which leaves a screen reader nothing else to announce.
QToolButton* symbolButton(const QString& symbol, const QString& tip, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(SymbolCatalog::icon(symbol, 14, UiStyle::secondary(parent->palette())));
    button->setAutoRaise(true);
    button->setToolTip(tip);
    button->setAccessibleName(name);
    return button;
}

}  // namespace

namespace NotesPaneAddControls {

QString storageLabel() { return QStringLiteral("This Computer"); }

QString storageToolTip() {
    return QStringLiteral("iCloud is unavailable, so these are kept in Orvel\u2019s library on this computer");
}

// Ends without a full stop because both placeholder descriptions continue it, one with a semicolon
// and the other with a new sentence.
QString storagePhrase() { return QStringLiteral("Notes are kept in Orvel\u2019s library"); }

QString placeholderTitle(bool empty) {
    return empty ? QStringLiteral("No Notes Yet") : QStringLiteral("Select a Note");
}

// The workspace name is used in the empty form alone; with notes present the argument has no
// effect on the text.
QString placeholderDescription(bool empty, const QString& workspaceName) {
    if (empty)
        return QStringLiteral("Keep addresses, runbooks and snippets with ") + workspaceName + QStringLiteral(". ") +
               storagePhrase() + QStringLiteral("; a notes folder shows your own files from this computer.");
    return storagePhrase() +
           QStringLiteral(". Files in the notes folder stay on this computer, and save back to where they are.");
}

QString shownFolderPath(const QString& folderPath, const QString& home) { return abbreviatingHome(folderPath, home); }

}  // namespace NotesPaneAddControls

SyncedNotesHeader::SyncedNotesHeader(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new QLabel(QStringLiteral("Notes"), this));
    // The stretch takes the spare width, which pushes the storage label and the plus button to the
    // right edge.
    row->addStretch(1);
    storage_ = new QLabel(NotesPaneAddControls::storageLabel(), this);
    storage_->setToolTip(NotesPaneAddControls::storageToolTip());
    row->addWidget(storage_);
    add_ = symbolButton(QStringLiteral("plus"), QStringLiteral("New note"), QStringLiteral("New Note"), this);
    add_->setObjectName(QStringLiteral("newSyncedNote"));
    connect(add_, &QToolButton::clicked, this, &SyncedNotesHeader::addNoteRequested);
    row->addWidget(add_);
}

NotesPaneBottomBar::NotesPaneBottomBar(const std::optional<QString>& folderPath, const QString& home, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (folderPath) {
        add_ = symbolButton(QStringLiteral("plus"), QStringLiteral("Add a note, or a file in the notes folder"),
                            QStringLiteral("Add"), this);
        // With an instant popup a press opens the menu and the button has no action of its own,
        // which is why this branch connects the menu's entries and not clicked.
        add_->setPopupMode(QToolButton::InstantPopup);
        // The button has to be the menu's parent, because setMenu does not take ownership.
        menu_ = new QMenu(add_);
        menu_->addAction(QStringLiteral("New Note"), this, &NotesPaneBottomBar::addNoteRequested);
        // The last path component names the folder in the entry: /home/a/Notes yields Notes.
        const QString name = QFileInfo(*folderPath).fileName();
        menu_->addAction(QStringLiteral("New File in \u201C") + shownFileName(name) + QStringLiteral("\u201D\u2026"),
                         this, &NotesPaneBottomBar::newFileRequested);
        add_->setMenu(menu_);
    } else {
        add_ = symbolButton(QStringLiteral("plus"), QStringLiteral("Add a note that syncs with this workspace"),
                            QStringLiteral("Add Note"), this);
        connect(add_, &QToolButton::clicked, this, &NotesPaneBottomBar::addNoteRequested);
    }
    add_->setObjectName(QStringLiteral("notesAdd"));
    row->addWidget(add_);
    row->addSpacing(4);
    // Without a folder the constructor stops here, so path_ and reread_ stay null and shownPath_
    // stays empty. Users of those accessors must allow for that.
    if (!folderPath) {
        row->addStretch(1);
        return;
    }
    // The stored path has home abbreviated but has not been through shownFileName; the label below
    // gets the converted text.
    shownPath_ = NotesPaneAddControls::shownFolderPath(*folderPath, home);
    auto* path = new MiddleElidedLabel(this);
    QFont mono = UiStyle::font(10.5);
    mono.setFamily(QStringLiteral("monospace"));
    // The style hint lets Qt choose another fixed-width font where no family of that name exists.
    mono.setStyleHint(QFont::Monospace);
    path->setFont(mono);
    UiStyle::setTextColor(path, UiStyle::secondary(path->palette()));
    path->setFullText(shownFileName(shownPath_));
    // The tooltip is built from the full folder path, so home is spelled out here although the
    // label abbreviates it.
    path->setToolTip(UiStyle::plainToolTip(shownFileName(*folderPath)));
    path->setObjectName(QStringLiteral("notesFolderPath"));
    path_ = path;
    // The path gets the stretch factor and fills the free width, so this form needs no separate
    // stretch.
    row->addWidget(path_, 1);
    row->addSpacing(4);
    reread_ = symbolButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Re-read the notes folder"),
                           QStringLiteral("Refresh"), this);
    reread_->setObjectName(QStringLiteral("rereadNotesFolder"));
    // The lambda keeps its own copy of the path, since the constructor's reference may be gone by
    // the time of a click. Inside the capture, path means that string and not the label of the
    // same name.
    connect(reread_, &QToolButton::clicked, this, [this, path = *folderPath] { Q_EMIT rereadRequested(path); });
    row->addWidget(reread_);
}

EmptySelectionPlaceholder::EmptySelectionPlaceholder(bool empty, const QString& workspaceName, QWidget* parent)
    : QWidget(parent), empty_(empty) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Stays null when there are notes to select, and the message view is then built without an
    // action area.
    QWidget* actions = nullptr;
    if (empty) {
        actions = new QWidget(this);
        auto* row = new QHBoxLayout(actions);
        row->setContentsMargins(0, 0, 0, 0);
        add_ = new QPushButton(QStringLiteral("Add Note"), actions);
        add_->setObjectName(QStringLiteral("placeholderAddNote"));
        connect(add_, &QPushButton::clicked, this, &EmptySelectionPlaceholder::addNoteRequested);
        // Equal stretches on both sides keep the button centred.
        row->addStretch(1);
        row->addWidget(add_);
        row->addStretch(1);
    }
    view_ = new EditorMessageView(QStringLiteral("note.text"), NotesPaneAddControls::placeholderTitle(empty),
                                  NotesPaneAddControls::placeholderDescription(empty, workspaceName),
                                  UiStyle::secondary(palette()), actions, this);
    layout->addWidget(view_);
}

// Worked out again from empty_, whereas description() reads the text back from the message view,
// so the workspace name need not be stored.
QString EmptySelectionPlaceholder::title() const { return NotesPaneAddControls::placeholderTitle(empty_); }

QString EmptySelectionPlaceholder::description() const { return view_->messageLabel()->text(); }

#include "moc_NotesPaneAddControls.cpp"
