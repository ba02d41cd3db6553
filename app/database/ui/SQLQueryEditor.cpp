/*
 * Keeps an SQL text view and the tab model's query in step, and keeps the view's colouring current
 * with the schema's words. A user edit goes from the document to the model and then to the
 * completion driver; a change made elsewhere goes from the model into the view. Two flags, one per
 * direction, stop either write from echoing back as a new change. A third records whether the
 * model holds exactly the view's text, which decides between patching the query and rewriting it
 * whole.
 */
#include "database/ui/SQLQueryEditor.h"

#include "database/tab/DatabaseTabModel.h"
#include "database/SchemaMetadata.h"
#include "database/statements/SqlCompletion.h"
#include "database/statements/SqlTokenMap.h"
#include "database/ui/grid/GridDelegate.h"
#include "database/ui/PaneStyle.h"
#include "database/ui/SqlHighlighter.h"
#include "widgets/ui/text/CompletingTextView.h"
#include "widgets/ui/text/CompletionDriver.h"
#include "widgets/ui/text/SqlCompletionsPanel.h"

#include <QEvent>
#include <QScopedValueRollback>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int editorInset = 6;
constexpr int editorMinimumHeight = 90;
constexpr int editorIdealHeight = 130;

// Without metadata the result is 0, so the colouring can be compared the same way whether or not a
// schema is there.
int wordVersionOf(const SchemaMetadata* metadata) {
    if (!metadata) return 0;
    return int(metadata->tableNameWords().size() + metadata->columnNameWords().size());
}

}  // namespace

QFont SQLQueryEditor::editorFont() { return PaneStyle::monospaced(12.5); }

SQLQueryEditor::SQLQueryEditor(DatabaseTabModel& model, QWidget* parent)
    : QWidget(parent), model_(&model), view_(new CompletingTextView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);

    view_->setFont(editorFont());
    view_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view_->setUndoRedoEnabled(true);
    view_->setTabChangesFocus(false);
    view_->document()->setDocumentMargin(editorInset);
    view_->document()->setDefaultFont(editorFont());
    view_->installEventFilter(this);

    // The view is handed over as the widget whose palette selects the dark or light colours. The
    // highlighter must exist before followMetadata() runs below.
    highlighter_ = new SqlHighlighter(view_->document(), view_, this);

    // The completion callback holds the model weakly: once the model is gone it completes with
    // null metadata instead of touching a dead object.
    QPointer<DatabaseTabModel> weakModel(&model);
    driver_ = new CompletionDriver(
        view_,
        [weakModel](const QString& text, int location, int length) {
            return SQLCompletion::complete(text, location, length,
                                           weakModel ? weakModel->connectionState().metadata() : nullptr);
        },
        true, this);

    applyingModelText_ = true;
    // The mirror flag stays false after this first fill, so the first edit writes the whole text
    // and only later ones are patched in.
    view_->setPlainText(model.queryMode().query());
    applyingModelText_ = false;
    connect(view_->document(), &QTextDocument::contentsChange, this, &SQLQueryEditor::contentsChanged);
    connect(&model.queryMode(), &DatabaseQueryModel::queryChanged, this, &SQLQueryEditor::modelQueryChanged);
    connect(&model.connectionState(), &DatabaseConnectionState::metadataChanged, this, &SQLQueryEditor::followMetadata);
    followMetadata();
}

QSize SQLQueryEditor::sizeHint() const { return {QWidget::sizeHint().width(), editorIdealHeight}; }

QSize SQLQueryEditor::minimumSizeHint() const { return {QWidget::minimumSizeHint().width(), editorMinimumHeight}; }

void SQLQueryEditor::contentsChanged(int position, int charsRemoved, int charsAdded) {
    // The model's own text coming in: nothing to write back and no popup for it.
    if (applyingModelText_) return;
    if (model_) {
        // Without this flag modelQueryChanged() would clear the mirror flag on each keystroke, and
        // every edit would copy the whole text.
        QScopedValueRollback<bool> writing(writingModelText_, true);
        writeEdit(position, charsAdded);
    }
    driver_->contentsChanged(position, charsRemoved, charsAdded);
}

void SQLQueryEditor::writeEdit(int position, int charsAdded) {
    DatabaseQueryModel& query = model_->queryMode();
    const QTextDocument* doc = view_->document();
    // characterCount() includes the final paragraph end, so an empty document gives 0 here.
    const qsizetype length = doc->characterCount() - 1;
    const qsizetype was = query.query().size();
    // The change may count the paragraph end after the last line, which the plain text lacks; what
    // it replaced follows from the two lengths.
    const qsizetype added = std::clamp<qsizetype>(length - position, 0, std::max(charsAdded, 0));
    // The model still holds the text from before the edit. If "SELECT 1" (8) is replaced by "abc"
    // (3) and reported at 0 with 4 added, added is cut to 3 and removed is 8 - (3 - 3) = 8.
    const qsizetype removed = was - (length - added);
    // A patch is made only when the model mirrored the view and the range lies inside both texts;
    // otherwise the whole text is written, which restores the mirror.
    if (!modelMirrorsView_ || position < 0 || position > length || removed < 0 || position + removed > was) {
        query.setQuery(view_->toPlainText());
        modelMirrorsView_ = true;
        return;
    }
    QTextCursor range(view_->document());
    range.setPosition(position);
    range.setPosition(int(position + added), QTextCursor::KeepAnchor);
    QString text = range.selectedText();
    // selectedText() separates lines with U+2029 where toPlainText() has a newline, so the piece
    // is respelled before it joins the model's text.
    SqlTokenMap::spellAsPlainText(text);
    query.replaceInQuery(position, removed, text);
}

void SQLQueryEditor::modelQueryChanged() {
    // Our own keystroke coming back needs no second copy and comparison of the whole text.
    if (writingModelText_ || !model_) return;
    // Another writer's text: the next edit writes the whole text again.
    modelMirrorsView_ = false;
    // Equal text is left alone, which keeps the cursor and the undo history as they are.
    if (model_->queryMode().query() == view_->toPlainText()) return;
    // The word the popup was completing is gone with the old text.
    if (view_->hasCompletionsPanel()) view_->completionsPanel()->dismiss();
    // One undoable step: setPlainText would drop the undo history and with it any unrun typing.
    applyingModelText_ = true;
    QTextCursor cursor(view_->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(model_->queryMode().query());
    // The document reports the change as the edit block ends, so the applying flag may be cleared
    // only after this call.
    cursor.endEditBlock();
    applyingModelText_ = false;
}

void SQLQueryEditor::followMetadata() {
    // The old connections go first, so a repeated call never leaves a signal connected twice.
    // Disconnecting an empty handle on the first call does nothing.
    for (auto& c : metadataWords_) disconnect(c);
    metadata_ = model_ ? model_->connectionState().metadata() : nullptr;
    highlighter_->setMetadata(metadata_);
    highlightedWordVersion_ = wordVersionOf(metadata_);
    if (!metadata_) return;
    // The words arrive together with isLoaded; the check runs once they all have.
    metadataWords_[0] =
        connect(metadata_, &SchemaMetadata::tableNameWordsChanged, this, &SQLQueryEditor::scheduleWordCheck);
    metadataWords_[1] =
        connect(metadata_, &SchemaMetadata::columnNameWordsChanged, this, &SQLQueryEditor::scheduleWordCheck);
    metadataWords_[2] = connect(metadata_, &SchemaMetadata::isLoadedChanged, this, &SQLQueryEditor::scheduleWordCheck);
}

// Several word signals in one turn of the event loop lead to one check: the first queues it, and
// the rest return until it has run.
void SQLQueryEditor::scheduleWordCheck() {
    if (wordCheckPending_) return;
    wordCheckPending_ = true;
    QTimer::singleShot(0, this, &SQLQueryEditor::checkWordVersion);
}

void SQLQueryEditor::checkWordVersion() {
    wordCheckPending_ = false;
    const int version = wordVersionOf(metadata_);
    // An unchanged count skips the refresh, which would colour the whole document again.
    if (version == highlightedWordVersion_) return;
    highlightedWordVersion_ = version;
    highlighter_->refresh();
}

// The event is only observed: it goes on to the base class, so the view still handles its own
// palette change.
bool SQLQueryEditor::eventFilter(QObject* watched, QEvent* event) {
    // Only the colours change: the tokens stay as they are.
    if (watched == view_ && event->type() == QEvent::PaletteChange) highlighter_->rehighlight();
    return QWidget::eventFilter(watched, event);
}

#include "moc_SQLQueryEditor.cpp"
