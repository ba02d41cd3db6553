/*
 * Shows a model's log as three linked columns: revisions, the paths the chosen revision changed,
 * and the diff of the chosen path. The model holds both selections; a click writes to it, and its
 * change signals come back to redraw the lists. A redraw cascades downwards, from the revisions to
 * the paths to the highlighted rows and the diff, so starting at any stage refreshes all that
 * follows it. While the lists are being filled or re-selected, the shared rebuilding_ flag keeps
 * their own signals from being taken for clicks.
 */
#include "scm/ui/SVNHistoryPane.h"

#include "common/prefs/DefaultsSuite.h"
#include "compare/ui/diff/DiffPane.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionKind.h"
#include "scm/SVNTabModel.h"
#include "widgets/ui/text/PlaceholderText.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Sets the colour on a copy of the label's palette and hands it back, so the label's other palette
// roles stay as they were.
QLabel* svnHistoryLabel(const QString& text, qreal points, const QColor& color, QWidget* parent) {
    auto* label = UiStyle::plainLabel(text);
    label->setParent(parent);
    label->setFont(UiStyle::font(points));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

// Picks the colour of the action letter in a path row. Any letter other than A, D or R, such as M,
// gets orange.
QColor svnActionColor(QChar action) {
    switch (action.unicode()) {
    case u'A':
        return UiStyle::green();
    case u'D':
        return UiStyle::red();
    case u'R':
        return UiStyle::blue();
    default:
        return UiStyle::orange();
    }
}

}  // namespace

// Both pages are built once and kept for good; showDiff() merely switches between them. The
// placeholder has no text until the first showDiff().
SVNDiffPane::SVNDiffPane(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    placeholder_ = centeredPlaceholderText(QString(), stack_);
    pane_ = new DiffPane(appGroupDefaults(), stack_);
    stack_->addWidget(placeholder_);
    stack_->addWidget(pane_);
    layout->addWidget(stack_);
}

// The selection is tested before the text, so a diff left over from an earlier selection is not
// shown once nothing is selected. A selection with an empty diff gives "No textual diff", for
// instance when only properties changed.
void SVNDiffPane::showDiff(const QString& diff, const std::optional<QString>& selection) {
    if (!selection || diff.isEmpty()) {
        placeholder_->setText(!selection ? tr("Select a file to see its diff") : tr("No textual diff"));
        stack_->setCurrentWidget(placeholder_);
        return;
    }
    pane_->setContent(diff, *selection);
    stack_->setCurrentWidget(pane_);
}

// Compares the current page, not the text, because the placeholder keeps its last wording while
// the diff is on screen.
QString SVNDiffPane::placeholder() const {
    return stack_->currentWidget() == placeholder_ ? placeholder_->text() : QString();
}

// Connects the lists and the model before the first rebuildRevisions(), which also fills the paths
// and the diff from whatever the model already holds.
SVNHistoryPane::SVNHistoryPane(SVNTabModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    split_ = new QSplitter(Qt::Horizontal, this);
    split_->setChildrenCollapsible(false);
    revisions_ = new QListWidget(split_);
    revisions_->setObjectName(QStringLiteral("svnRevisions"));
    revisions_->setMinimumWidth(240);
    revisions_->setMaximumWidth(420);
    paths_ = new QListWidget(split_);
    paths_->setObjectName(QStringLiteral("svnChangedPaths"));
    paths_->setMinimumWidth(200);
    paths_->setMaximumWidth(380);
    diff_ = new SVNDiffPane(split_);
    diff_->setMinimumWidth(320);
    split_->addWidget(revisions_);
    split_->addWidget(paths_);
    split_->addWidget(diff_);
    split_->setSizes({300, 260, 600});
    // The diff takes the extra width when the window grows; the two lists stop at their maximum
    // widths anyway.
    split_->setStretchFactor(2, 1);
    layout->addWidget(split_);

    // A click on a revision. The item is null when the list loses its current row, and a revision
    // the model already has is ignored so that it is not loaded twice.
    connect(revisions_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (rebuilding_ || !item) return;
        const qint64 revision = item->data(revisionRole).toLongLong();
        if (model_->selectedRevision() == revision) return;
        model_->setSelectedRevision(revision);
        // The chosen path was picked among the previous revision's paths, so it is dropped before
        // the model is told that the revision selection has changed.
        model_->setSelectedChangedPath(std::nullopt);
        model_->revisionSelectionChanged();
    });
    // Works like the revision handler one level down: the model gets the path's id first, then
    // loads the diff for it.
    connect(paths_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (rebuilding_ || !item) return;
        const QString id = item->data(pathRole).toString();
        if (model_->selectedChangedPath() == id) return;
        model_->setSelectedChangedPath(id);
        model_->loadRevisionDiff();
    });
    connect(model_, &SVNTabModel::historyChanged, this, &SVNHistoryPane::rebuildRevisions);
    connect(model_, &SVNTabModel::selectedRevisionChanged, this, &SVNHistoryPane::rebuildPaths);
    // Both signals lead to the same redraw, since the highlighted path and the diff text can
    // change at different moments.
    connect(model_, &SVNTabModel::selectedChangedPathChanged, this, &SVNHistoryPane::showSelections);
    connect(model_, &SVNTabModel::revisionDiffTextChanged, this, &SVNHistoryPane::showSelections);
    rebuildRevisions();
}

// Rebuilds every row from the model's history. The selected row is not restored here but in
// showSelections(), reached through rebuildPaths().
void SVNHistoryPane::rebuildRevisions() {
    rebuilding_ = true;
    revisions_->clear();
    const Connection* connection = model_->connection();
    // Used for the colour of the revision numbers alone. With no connection, or a stored kind that
    // fromStored() does not recognise, the postgres kind stands in.
    const ConnectionKind kind =
        connection ? fromStored<ConnectionKind>(connection->kindRaw()).value_or(ConnectionKind::postgres)
                   : ConnectionKind::postgres;
    for (const SVNLogEntry& entry : model_->history()) {
        auto* item = new QListWidgetItem(revisions_);
        item->setData(revisionRole, entry.revision);
        // The row shows just the entry's subject, so the tooltip carries the whole message.
        item->setToolTip(UiStyle::plainToolTip(entry.message));
        auto* row = new QWidget;
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(6, 2, 6, 2);
        column->setSpacing(2);
        auto* subject = svnHistoryLabel(entry.subject(), 12, palette().color(QPalette::WindowText), row);
        subject->setObjectName(QStringLiteral("subject"));
        subject->setWordWrap(true);
        column->addWidget(subject);
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        auto* number = svnHistoryLabel(QStringLiteral("r") + QString::number(entry.revision), 10, kindColor(kind), row);
        number->setObjectName(QStringLiteral("revision"));
        QFont mono(QStringLiteral("monospace"));
        mono.setPointSizeF(10);
        number->setFont(mono);
        line->addWidget(number);
        auto* author = svnHistoryLabel(entry.author, 10, UiStyle::secondary(palette()), row);
        author->setObjectName(QStringLiteral("author"));
        line->addWidget(author);
        line->addStretch(1);
        // An entry without a date gets an empty label, and dates that exist are shown in the
        // user's time zone and locale.
        auto* date = svnHistoryLabel(entry.date ? QLocale().toString(entry.date->toLocalTime(), QLocale::ShortFormat)
                                                : QString(),
                                     10, UiStyle::tertiary(palette()), row);
        date->setObjectName(QStringLiteral("date"));
        line->addWidget(date);
        column->addLayout(line);
        // A list item does not measure the widget placed on it, so the row's height must be handed
        // over. This comes after the row is filled, when its hint covers both lines.
        item->setSizeHint(row->sizeHint());
        // The list takes ownership of the row widget here and deletes it with its item on the next
        // clear().
        revisions_->setItemWidget(item, row);
    }
    rebuilding_ = false;
    // Called after the flag is reset, because rebuildPaths() raises and lowers the same flag
    // itself.
    rebuildPaths();
}

// Looks up the selected revision in the history and lists its paths. With no selection, or a
// revision that is not in the history, the list stays empty and showSelections() still runs.
void SVNHistoryPane::rebuildPaths() {
    rebuilding_ = true;
    paths_->clear();
    const auto& history = model_->history();
    const auto entry = std::find_if(history.begin(), history.end(), [&](const SVNLogEntry& e) {
        return model_->selectedRevision() && e.revision == *model_->selectedRevision();
    });
    if (entry != history.end())
        for (const SVNChangedPath& path : entry->paths) {
            auto* item = new QListWidgetItem(paths_);
            item->setData(pathRole, path.id());
            // A copied path names its source, as in "… from /trunk/a.c@41", with 0 after the @ if
            // the source revision is unknown. Other paths show their full repository path, which
            // the row splits in two.
            const QString tip = path.copyFromPath
                                    ? QString(path.label() + QStringLiteral(" from ") + *path.copyFromPath + u'@' +
                                              QString::number(path.copyFromRevision.value_or(0)))
                                    : QString(path.label() + QStringLiteral(": ") + path.path);
            item->setToolTip(UiStyle::plainToolTip(tip));
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(10, 2, 10, 2);
            line->setSpacing(7);
            auto* letter = svnHistoryLabel(QString(path.action), 10.5, svnActionColor(path.action), row);
            letter->setObjectName(QStringLiteral("letter"));
            letter->setFixedWidth(12);
            line->addWidget(letter);
            if (path.kind == QLatin1String("dir")) {
                auto* folder = new QLabel(row);
                folder->setObjectName(QStringLiteral("folderSymbol"));
                folder->setPixmap(SymbolCatalog::pixmap(QStringLiteral("folder"), 10.5, UiStyle::secondary(palette()),
                                                        devicePixelRatioF()));
                line->addWidget(folder);
            }
            // Splits the path at its last slash. "/trunk/src/main.cpp" has it at 10, giving the
            // name "main.cpp" and the parent "/trunk/src". For "/trunk" the slash is at 0, so the
            // parent is "/" rather than an empty text.
            const qsizetype slash = path.path.lastIndexOf(u'/');
            auto* name = svnHistoryLabel(path.path.mid(slash + 1), 12, palette().color(QPalette::WindowText), row);
            name->setObjectName(QStringLiteral("name"));
            line->addWidget(name);
            const QString parentPath = slash <= 0 ? QStringLiteral("/") : path.path.left(slash);
            auto* parentLabel = svnHistoryLabel(parentPath, 10, UiStyle::tertiary(palette()), row);
            parentLabel->setObjectName(QStringLiteral("parent"));
            // The parent's text does not count towards the row's width: it takes what is left
            // after the name and is cut off when that is too little.
            parentLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            line->addWidget(parentLabel, 1);
            // Keeps rows at least 24 pixels high, even where the labels need less.
            item->setSizeHint(QSize(row->sizeHint().width(), qMax(24, row->sizeHint().height())));
            paths_->setItemWidget(item, row);
        }
    rebuilding_ = false;
    showSelections();
}

// Brings both lists and the diff into line with the model's selections. It runs under rebuilding_,
// since setCurrentRow() sends the same signal as a click.
void SVNHistoryPane::showSelections() {
    rebuilding_ = true;
    for (int i = 0; i < revisions_->count(); ++i)
        if (model_->selectedRevision() &&
            revisions_->item(i)->data(revisionRole).toLongLong() == *model_->selectedRevision())
            revisions_->setCurrentRow(i);
    // Takes away the highlight first, so that no path stays marked when the model has none
    // selected; the loop then marks the matching one, if there is one.
    paths_->clearSelection();
    for (int i = 0; i < paths_->count(); ++i)
        if (model_->selectedChangedPath() == paths_->item(i)->data(pathRole).toString()) paths_->setCurrentRow(i);
    rebuilding_ = false;
    diff_->showDiff(model_->revisionDiffText(), model_->selectedChangedPath());
}

#include "moc_SVNHistoryPane.cpp"
