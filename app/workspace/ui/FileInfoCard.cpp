/*
 * Builds a card of facts and buttons about one file or folder. The constructor does the work once,
 * from the node it is given and the desktop's answers, and the card does not follow later changes.
 * mayLaunchFile() and openTitle() together decide the open button's label and state and whether
 * the note appears. A click hands the URL to ProjectFiles or the path to FileRevealer.
 */
#include "workspace/ui/FileInfoCard.h"

#include "common/text/ByteCount.h"
#include "common/FileRevealer.h"
#include "widgets/ui/UiStyle.h"
#include "workspace/FileTypes.h"
#include "workspace/ui/FileIcon.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* factLabel(const QString& text, bool secondary, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(UiStyle::font(12));
    if (secondary) {
        UiStyle::setTextColor(label, UiStyle::secondary(label->palette()));
    }
    return label;
}

}  // namespace

bool mayLaunchFile(const QUrl& file) {
    const QFileInfo info(file.toLocalFile());
    // QFileInfo follows links: a link to a regular file counts as one; a FIFO, socket or device not.
    if (!info.exists() || !info.isFile()) return false;
    return !ProjectFiles::isRunnable(file);
}

// Falls back to "Document" at each step that yields nothing: no type for the name, a type the MIME
// database does not know, or one without a description.
QString FileInfoCard::kindText(const ProjectFileNode& node) {
    if (node.isFolder) return QStringLiteral("Folder");
    const std::optional<QString> type = ProjectFiles::contentType(node.url);
    if (!type) return QStringLiteral("Document");
    static const QMimeDatabase database;
    const QMimeType mime = database.mimeTypeForName(*type);
    const QString comment = mime.isValid() ? mime.comment() : QString();
    return comment.isEmpty() ? QStringLiteral("Document") : comment;
}

QString FileInfoCard::itemCountText(int count) {
    // Only 1 takes the singular, so an empty folder reads "0 items".
    return count == 1 ? QStringLiteral("1 item") : QStringLiteral("%1 items").arg(count);
}

std::optional<QString> FileInfoCard::openTitle(const QUrl& file) {
    const std::optional<ProjectFiles::Application> app = ProjectFiles::defaultApplication(file);
    if (!app) return std::nullopt;
    QString name = app->name;
    name.remove(QStringLiteral(".app"));
    return QStringLiteral("Open in ") + name;
}

FileInfoCard::FileInfoCard(const ProjectFileNode& node, std::optional<int> folderCount, QWidget* parent)
    : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(14);
    // This stretch and the one added last share the spare height, which keeps the content centred
    // vertically.
    stack->addStretch(1);
    stack->addWidget(new FileIconView(node, 96, this), 0, Qt::AlignHCenter);

    name_ = new QLabel(shownFileName(QFileInfo(node.url.toLocalFile()).fileName()), this);
    name_->setTextFormat(Qt::PlainText);
    name_->setWordWrap(true);
    name_->setAlignment(Qt::AlignHCenter);
    name_->setFont(UiStyle::font(15, QFont::DemiBold));
    name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack->addWidget(name_);

    // The facts are gathered first and laid out afterwards, so facts() and the grid hold the same
    // rows in the same order.
    facts_.append({QStringLiteral("Kind"), kindText(node)});
    if (node.isFolder && folderCount) facts_.append({QStringLiteral("Contains"), itemCountText(*folderCount)});
    // A negative size means there is none to show and drops the row; an empty file still gets one.
    if (!node.isFolder && node.size >= 0) facts_.append({QStringLiteral("Size"), formatByteCount(node.size)});
    if (node.modified) {
        const QLocale locale;
        facts_.append({QStringLiteral("Modified"), locale.toString(node.modified->date(), QLocale::ShortFormat) +
                                                       QStringLiteral(", ") +
                                                       locale.toString(node.modified->time(), QLocale::ShortFormat)});
    }
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    for (int i = 0; i < facts_.size(); ++i) {
        grid->addWidget(factLabel(facts_[i].first, true, this), i, 0, Qt::AlignLeft);
        grid->addWidget(factLabel(facts_[i].second, false, this), i, 1, Qt::AlignLeft);
    }
    auto* gridHolder = new QHBoxLayout;
    gridHolder->addStretch(1);
    gridHolder->addLayout(grid);
    gridHolder->addStretch(1);
    stack->addLayout(gridHolder);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    // Declared outside the block because the note below needs it too; it stays empty for a folder.
    std::optional<QString> title;
    if (!node.isFolder) {
        const bool launchable = mayLaunchFile(node.url);
        title = openTitle(node.url);
        // A launchable file with an application reads "Open in" and its name. Without an
        // application, or when launching is refused, the button stays in place as a disabled
        // "Open".
        open_ = new QPushButton(launchable && title ? *title : QStringLiteral("Open"), this);
        open_->setDefault(true);
        open_->setEnabled(launchable && title.has_value());
        // The handlers capture their own copies, since node is a reference that may be gone by the
        // time a button is clicked.
        const QUrl url = node.url;
        connect(open_, &QPushButton::clicked, this, [url] { ProjectFiles::launchInDefaultApp(url); });
        buttons->addWidget(open_);
    }
    reveal_ = new QPushButton(QStringLiteral("Reveal in File Manager"), this);
    const QString path = node.url.toLocalFile();
    // A folder too is shown selected in its parent.
    connect(reveal_, &QPushButton::clicked, this, [path] { FileRevealer::shared()->revealFile(path); });
    buttons->addWidget(reveal_);
    buttons->addStretch(1);
    stack->addSpacing(4);
    stack->addLayout(buttons);

    // A file the card refuses to launch (a program, a FIFO) gets no note: an app may well open it.
    if (!node.isFolder && !title && mayLaunchFile(node.url)) {
        // Reached only by a regular file that may be launched but has no default application, so
        // the disabled button is explained in just that case.
        note_ = factLabel(QStringLiteral("No app on this computer opens this kind of file."), true, this);
        note_->setFont(UiStyle::font(11.5));
        note_->setAlignment(Qt::AlignHCenter);
        stack->addWidget(note_);
    }
    stack->addStretch(1);
}

// Returns the label's text, which shownFileName() has already altered where needed; it can differ
// from the name on disk and must not be used to build a path.
QString FileInfoCard::nameText() const { return name_->text(); }

#include "moc_FileInfoCard.cpp"
