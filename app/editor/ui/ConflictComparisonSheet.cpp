/*
 * Sets a document's text beside its source's text after a conflicting save, and gathers the two
 * texts for that. makeConflictComparison waits for the source and packs both sides into a
 * ConflictComparison; the constructor takes that over and lays out a header, the two columns or a
 * notice, and a footer. The comparison is a snapshot: nothing here updates a column once it is
 * built. Reload and overwrite act on the document itself, not on the texts on show.
 */
#include "editor/ui/ConflictComparisonSheet.h"

#include "common/MonospaceFont.h"
#include "common/threads/WhileAlive.h"
#include "editor/document/EditorDocument.h"
#include "widgets/ui/text/EditorMessageView.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QFrame* conflictDivider(QFrame::Shape shape, QWidget* parent) {
    // Only HLine gives a horizontal divider; every other shape falls to vertical.
    return new Divider(shape == QFrame::HLine ? Qt::Horizontal : Qt::Vertical, parent, Divider::Box::roomy,
                       Divider::Tint::separator);
}

// A bar-coloured row with 12 px of padding.
QWidget* conflictBar(QWidget* parent) {
    auto* bar = new QWidget(parent);
    bar->setAutoFillBackground(true);
    // Callers reach this row through bar->layout() and cast it to QHBoxLayout to add a stretch, so
    // the layout type has to stay.
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    return bar;
}

// No button answers Return: an overwrite or a reload is always a deliberate click.
QPushButton* conflictButton(const QString& text, bool prominent, QWidget* parent) {
    // A button reads "&" as its mnemonic marker; these texts keep their ampersands.
    auto* button = new QPushButton(QString(text).replace(u'&', QStringLiteral("&&")), parent);
    // A push button inside a QDialog is auto-default unless told otherwise, and the dialog clicks
    // such a button on Return; clearing the default flag alone would not stop that.
    button->setAutoDefault(false);
    button->setDefault(false);
    if (prominent) {
        QFont font = button->font();
        font.setWeight(QFont::DemiBold);
        button->setFont(font);
        button->setProperty("orvelProminent", true);
    }
    return button;
}

// For display only: the result can be a placeholder or carry added line breaks, so it must not be
// written back to the document.
QString conflictDisplayText(const QString& text) {
    if (text.isEmpty()) return QStringLiteral("(empty)");
    return withLongLinesSegmented(text);
}

// One side: its title over its whole text, read-only, in the fixed font, unwrapped.
QWidget* conflictColumn(const QString& title, const QString& text, QLabel*& titleLabel, QPlainTextEdit*& body,
                        QWidget* parent) {
    // The label and the editor come back through the two reference parameters, which the
    // constructor binds to its members; both belong to the column and are destroyed with it.
    auto* column = new QWidget(parent);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    titleLabel = UiStyle::plainLabel(title);
    titleLabel->setParent(column);
    titleLabel->setFont(UiStyle::font(11, QFont::Medium));
    titleLabel->setContentsMargins(10, 6, 10, 6);
    UiStyle::setTextColor(titleLabel, UiStyle::secondary(titleLabel->palette()));
    stack->addWidget(titleLabel);
    stack->addWidget(conflictDivider(QFrame::HLine, column));
    body = new QPlainTextEdit(column);
    body->setReadOnly(true);
    // Has to follow setReadOnly, which resets the interaction flags; the second flag lets the
    // keyboard select text too.
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    body->setLineWrapMode(QPlainTextEdit::NoWrap);
    body->setFrameShape(QFrame::NoFrame);
    body->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont fixed = monospaceFont();
    fixed.setPointSizeF(11.5 * 0.75);
    body->setFont(fixed);
    body->document()->setDocumentMargin(10);
    body->setPlainText(conflictDisplayText(text));
    body->setAccessibleName(title);
    stack->addWidget(body, 1);
    return column;
}

}  // namespace

// The first pass only looks for a line over the limit, so a text without one comes back as it is,
// with no rebuild. A line of exactly 4096 QChars passes; one of 4097 brings on the second pass.
QString withLongLinesSegmented(const QString& text) {
    qsizetype run = 0;
    bool longLine = false;
    for (const QChar c : text) {
        run = c == u'\n' ? 0 : run + 1;
        if (run > displaySegmentLength) {
            longLine = true;
            break;
        }
    }
    if (!longLine) return text;
    QString shown;
    // Room for one break per 4096 characters: a single line of 10000 reserves 10003 and grows to
    // 10002, shown in segments of 4096, 4096 and 1808.
    shown.reserve(text.size() + text.size() / displaySegmentLength + 1);
    run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A newline that arrives when the segment is full gets no extra break, else a line of
        // exactly 4096 would show a blank line below it. A low surrogate at that point stays with
        // its first half, which makes a segment of 4097, and the break comes before the next
        // character.
        const QChar c = text.at(i);
        // Never between the halves of a surrogate pair.
        if (run >= displaySegmentLength && c != u'\n' && !c.isLowSurrogate()) {
            shown += u'\n';
            run = 0;
        }
        shown += c;
        run = c == u'\n' ? 0 : run + 1;
    }
    return shown;
}

// The document must not be null, as it is dereferenced at once. The continuation runs in the
// application object's thread, so the document's text is read there and not on whichever thread
// finished the load.
QFuture<ConflictComparison> makeConflictComparison(const std::shared_ptr<EditorDocument>& document) {
    // The continuation holds only a weak reference, so a slow read is not made to keep a closed
    // document alive by it.
    std::weak_ptr<EditorDocument> weak = document;
    return document->loadSourceText().then(QCoreApplication::instance(), [weak](const std::optional<QString>& theirs) {
        ConflictComparison comparison;
        // Read after the wait, so edits made meanwhile are included.
        if (const std::shared_ptr<EditorDocument> d = weak.lock()) comparison.mine = d->text();
        // A failed read and an empty source both leave this text empty; couldRead tells them
        // apart, and the sheet picks its layout by it.
        comparison.theirs = theirs.value_or(QString());
        comparison.couldRead = theirs.has_value();
        return comparison;
    });
}

ConflictComparisonSheet::ConflictComparisonSheet(ConflictComparison comparison,
                                                 std::shared_ptr<EditorDocument> document, QWidget* parent)
    : QDialog(parent), m_comparison(std::move(comparison)), m_document(std::move(document)) {
    setWindowModality(Qt::WindowModal);
    setMinimumSize(minimumSheetSize);
    resize(initialSheetSize);
    // The document parameter has been moved from, so the member is read from here on. A null
    // document gives an empty name, the server wording over the right column, and reload and
    // overwrite buttons that merely dismiss the sheet.
    const QString name = m_document ? m_document->displayName() : QString();
    setWindowTitle(QStringLiteral("Compare “") + name + QStringLiteral("”"));

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    QWidget* header = conflictBar(this);
    m_title = UiStyle::plainLabel(windowTitle());
    m_title->setParent(header);
    m_title->setFont(UiStyle::font(13, QFont::DemiBold));
    header->layout()->addWidget(m_title);
    static_cast<QHBoxLayout*>(header->layout())->addStretch(1);
    // Escape rejects the dialog, which is what "Done" does.
    m_done = conflictButton(QStringLiteral("Done"), false, header);
    header->layout()->addWidget(m_done);
    stack->addWidget(header);
    stack->addWidget(conflictDivider(QFrame::HLine, this));

    // Only the middle of the sheet depends on the read; the header and footer, with all their
    // buttons, are built either way.
    if (m_comparison.couldRead) {
        auto* body = new QWidget(this);
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        const bool local = m_document && m_document->identity().provider == DocumentProvider::local;
        row->addWidget(
            conflictColumn(QStringLiteral("Your version (unsaved)"), m_comparison.mine, m_mineTitle, m_mineText, body),
            1);
        row->addWidget(conflictDivider(QFrame::VLine, body));
        row->addWidget(conflictColumn(local ? QStringLiteral("On disk") : QStringLiteral("On the server"),
                                      m_comparison.theirs, m_theirsTitle, m_theirsText, body),
                       1);
        stack->addWidget(body, 1);
    } else {
        m_unreadable = new EditorMessageView(
            QStringLiteral("wifi.exclamationmark"), QStringLiteral("Couldn't read the other version"),
            QStringLiteral("Your edits are safe. Try again when the source is reachable."), UiStyle::orange(), nullptr,
            this);
        stack->addWidget(m_unreadable, 1);
    }
    stack->addWidget(conflictDivider(QFrame::HLine, this));

    QWidget* footer = conflictBar(this);
    auto* footerRow = static_cast<QHBoxLayout*>(footer->layout());
    footerRow->addStretch(1);
    m_keepEditing = conflictButton(QStringLiteral("Keep Editing"), false, footer);
    m_reload = conflictButton(QStringLiteral("Discard Mine & Reload"), false, footer);
    m_overwrite = conflictButton(QStringLiteral("Overwrite With Mine"), true, footer);
    for (QPushButton* button : {m_keepEditing, m_reload, m_overwrite}) footerRow->addWidget(button);
    stack->addWidget(footer);

    // Done and Keep Editing both end in reject(), which leaves the document as it was, edits and
    // save state included.
    connect(m_done, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_keepEditing, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_reload, &QPushButton::clicked, this, &ConflictComparisonSheet::discardAndReload);
    connect(m_overwrite, &QPushButton::clicked, this, &ConflictComparisonSheet::overwriteWithMine);
}

// Without a document there is nothing to load, so the click counts as a dismissal.
void ConflictComparisonSheet::discardAndReload() {
    if (!m_document) return reject();
    // The sheet stays until the load has returned; its outcome shows in the pane.
    thenWhileAlive(m_document->load(), this, [this] { accept(); });
}

// The state is cleared before the save starts; done afterwards, it could wipe a state that the
// save has set.
void ConflictComparisonSheet::overwriteWithMine() {
    if (!m_document) return reject();
    // The banner goes at once; the baseline stays as it is, the overwrite flag lets the write through.
    m_document->setSaveState(DocumentSaveState::idle());
    thenWhileAlive(m_document->save(true), this, [this](bool) { accept(); });
}

#include "moc_ConflictComparisonSheet.cpp"
