/*
 * Wraps a text view as a compact statement field with its own outline, completion and Return to
 * submit. An edit runs from the document through contentsChanged to textEdited, which bindTo
 * connects to the model, and then on to the completion driver. Text from the model comes the other
 * way through setText, which marks its own edits so that they are not reported as typing. Tables
 * and attributes are kept here only to feed completion.
 */
#include "dynamo/ui/PartiQLField.h"

#include "common/MonospaceFont.h"
#include "dynamo/DynamoDBTabModel.h"
#include "dynamo/PartiQL.h"
#include "widgets/ui/text/CompletingTextView.h"
#include "widgets/ui/text/CompletionDriver.h"
#include "widgets/ui/text/SqlCompletionsPanel.h"
#include "widgets/ui/UiStyle.h"

#include <QKeyEvent>
#include <QPainter>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {
constexpr int insetX = 5;
constexpr int insetY = 4;
constexpr int outline = 1;
constexpr qreal outlineRadius = 5;
}  // namespace

QFont PartiQLField::editorFont() {
    QFont font = monospaceFont();
    font.setPointSizeF(12 * 0.75);
    font.setWeight(QFont::Normal);
    return font;
}

PartiQLField::PartiQLField(QWidget* parent) : QWidget(parent), view_(new CompletingTextView(this)) {
    setObjectName(QStringLiteral("PartiQLField"));
    auto* layout = new QVBoxLayout(this);
    // Room for the outline this widget draws around the frameless text.
    layout->setContentsMargins(outline, outline, outline, outline);
    layout->addWidget(view_);
    setFocusProxy(view_);
    view_->setFrameShape(QFrame::NoFrame);

    view_->setFont(editorFont());
    view_->document()->setDefaultFont(editorFont());
    // The document margin is one length for all sides; the view's contents margins add the rest
    // of the wider horizontal inset.
    view_->document()->setDocumentMargin(insetY);
    // The horizontal inset of 5 is made of the document margin of 4 and 1 more on each side here.
    view_->setContentsMargins(insetX - insetY, 0, insetX - insetY, 0);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view_->setTabChangesFocus(true);
    view_->setBackgroundVisible(false);
    // The text lies on the rounded background this widget paints.
    QPalette palette = view_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::PlaceholderText, UiStyle::tertiary(palette));
    view_->setPalette(palette);
    view_->viewport()->setAutoFillBackground(false);
    // Lets eventFilter see key presses before the view acts on them.
    view_->installEventFilter(this);

    // The one completion rule of the app's editors, without the dot trigger.
    driver_ = new CompletionDriver(
        view_,
        [this](const QString& text, int location, int length) {
            // Both lists are read at each request, so names set later are offered without telling
            // the driver.
            return partiQLCompletions(text, location, length, tables_, attributes_);
        },
        false, this);
    // contentsChange is used because it says where and how much changed, which the driver needs.
    connect(view_->document(), &QTextDocument::contentsChange, this, &PartiQLField::contentsChanged);
    // A selection replaces the word being completed as soon as anything is typed.
    connect(view_, &QPlainTextEdit::selectionChanged, this, [this] {
        if (view_->textCursor().hasSelection() && view_->hasCompletionsPanel()) view_->completionsPanel()->dismiss();
    });
}

QString PartiQLField::placeholderText() const { return view_->placeholderText(); }

void PartiQLField::setPlaceholderText(const QString& text) { view_->setPlaceholderText(text); }

QString PartiQLField::text() const { return view_->toPlainText(); }

void PartiQLField::setText(const QString& text) {
    // This ends the round trip: an edit sets the model's statement, its signal calls back here,
    // and the equal text is left alone with its caret.
    if (view_->toPlainText() == text) return;
    // The word the popup was completing is gone with the old text.
    if (view_->hasCompletionsPanel()) view_->completionsPanel()->dismiss();
    // The document reports the change when the edit block ends, so the flag must stay set until
    // after that.
    applyingText_ = true;
    QTextCursor cursor(view_->document());
    // One block makes the removal and the insertion a single undo step. Editing through a cursor
    // also keeps the undo history, which setPlainText would clear.
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    cursor.endEditBlock();
    applyingText_ = false;
}

// Meant to be called once for a field: a further call would add connections beside the earlier
// ones. A null model leaves the field unbound.
void PartiQLField::bindTo(DynamoDBTabModel* model) {
    if (!model) return;
    QPointer<DynamoDBTabModel> tab(model);
    setText(model->statement());
    setTables(model->tables());
    setAttributes(model->columns());
    connect(this, &PartiQLField::textEdited, model, [tab](const QString& text) {
        if (tab) tab->setStatement(text);
    });
    connect(model, &DynamoDBTabModel::statementChanged, this, [this, tab] {
        if (tab) setText(tab->statement());
    });
    connect(model, &DynamoDBTabModel::tablesChanged, this, [this, tab] {
        if (tab) setTables(tab->tables());
    });
    connect(model, &DynamoDBTabModel::columnsChanged, this, [this, tab] {
        if (tab) setAttributes(tab->columns());
    });
    connect(this, &PartiQLField::submitted, model, [tab] {
        if (tab) tab->runStatement();
    });
}

void PartiQLField::contentsChanged(int position, int charsRemoved, int charsAdded) {
    if (applyingText_) return;
    // The model hears of the edit first, so its statement is up to date when completion runs.
    Q_EMIT textEdited(view_->toPlainText());
    driver_->contentsChanged(position, charsRemoved, charsAdded);
}

bool PartiQLField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool popupShown = view_->hasCompletionsPanel() && view_->completionsPanel()->isVisible();
        // With the popup up, the view takes Return for the selected entry.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !popupShown) {
            Q_EMIT submitted();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PartiQLField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(UiStyle::withOpacity(UiStyle::secondary(palette()), 0.35), 1));
    painter.setBrush(UiStyle::textBackground(palette()));
    // The pen is 1 wide and centred on the path, so moving the path in by half keeps the whole
    // stroke inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), outlineRadius, outlineRadius);
}

// One line high: with a line spacing of 15 the height is 15 + 8 + 2 = 25.
QSize PartiQLField::sizeHint() const {
    return {QWidget::sizeHint().width(), view_->fontMetrics().lineSpacing() + 2 * insetY + 2 * outline};
}

// The minimum height equals the hint, so a layout that respects it cannot squeeze the line.
QSize PartiQLField::minimumSizeHint() const { return {QWidget::minimumSizeHint().width(), sizeHint().height()}; }

#include "moc_PartiQLField.cpp"
