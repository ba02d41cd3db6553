/*
 * Shows one conflict's sides read-only and takes the result from an editor below them. The record
 * of the result is m_text, not the editor: load() sets it from a list of lines, typing updates it
 * through textEdited, and useResult() splits it into lines again for useRequested. m_crlf travels
 * beside it, so that CRs hidden by load() can come back at that split. The constructor builds the
 * rows first and calls load() last, because load() writes into m_editor. Both ways out emit their
 * signal before the dialog closes.
 */
#include "compare/ui/merge/MergeEditSheet.h"

#include "compare/diff/DiffPalette.h"
#include "widgets/ui/text/NoteTextView.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Any shape other than HLine gives a vertical divider.
QFrame* sheetDivider(QFrame::Shape shape) {
    return new Divider(shape == QFrame::HLine ? Qt::Horizontal : Qt::Vertical);
}

QLabel* sheetLabel(const QString& text, qreal points, QFont::Weight weight, bool secondary) {
    QLabel* label = UiStyle::plainLabel(text);
    label->setFont(UiStyle::font(points, weight));
    if (secondary) {
        UiStyle::setTextColor(label, UiStyle::secondary(label->palette()));
    }
    return label;
}

QPushButton* sheetButton(const QString& title) {
    auto* button = new QPushButton(title);
    button->setFont(UiStyle::font(11));
    // Return belongs to the editor; only Ctrl+Return answers.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// The sheet keeps its own copy of the conflict, so the reload buttons do not depend on the
// caller's document staying as it was.
MergeEditSheet::MergeEditSheet(const MergeConflict& conflict, int number, int of, const QStringList& initial,
                               QWidget* parent)
    : QDialog(parent), m_conflict(conflict) {
    setWindowModality(Qt::WindowModal);
    setFixedSize(860, 560);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(headerRow(number, of));
    stack->addWidget(sheetDivider(QFrame::HLine));
    stack->addWidget(sidesRow());
    stack->addWidget(sheetDivider(QFrame::HLine));

    auto* resultHeader = new QWidget;
    auto* resultRow = new QHBoxLayout(resultHeader);
    resultRow->setContentsMargins(12, 6, 12, 6);
    resultRow->addWidget(sheetLabel(QStringLiteral("Result"), 11.5, QFont::DemiBold, false));
    resultRow->addWidget(
        sheetLabel(QStringLiteral("What this conflict becomes in the file. Leave it empty to remove the lines."), 11,
                   QFont::Normal, true));
    resultRow->addStretch(1);
    stack->addWidget(resultHeader);

    m_editor = new NoteTextView(QString(), QStringLiteral("Result for conflict ") + QString::number(number));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setMinimumHeight(160);
    // useResult() reads m_text, so an edit that did not pass through here would be missing from
    // the answer.
    connect(m_editor, &NoteTextView::textEdited, this, [this](const QString& text) { m_text = text; });
    // The only row with a stretch factor: it takes the height that the other rows leave in the
    // fixed-size sheet.
    stack->addWidget(m_editor, 1);
    stack->addWidget(sheetDivider(QFrame::HLine));

    auto* footer = new QWidget;
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(12, 12, 12, 12);
    footerRow->addStretch(1);
    QPushButton* cancel = sheetButton(QStringLiteral("Cancel"));
    // The dialog's own font replaces the 11-point one from sheetButton, here and on the button
    // below.
    cancel->setFont(font());
    connect(cancel, &QPushButton::clicked, this, &MergeEditSheet::reject);
    footerRow->addWidget(cancel);
    QPushButton* use = sheetButton(QStringLiteral("Use This Result"));
    use->setFont(font());
    use->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    use->setToolTip(QStringLiteral("Answer this conflict with the text above (Ctrl+Return)"));
    connect(use, &QPushButton::clicked, this, [this] {
        // A receiver of useRequested may destroy the sheet during the emit. The pointer then reads
        // null and accept() is not called on a dead object. Closing with accept() also keeps
        // cancelRequested from following the answer, since that is emitted in reject().
        QPointer<MergeEditSheet> self(this);
        useResult();
        if (self) accept();
    });
    footerRow->addWidget(use);
    stack->addWidget(footer);

    load(initial);
    m_editor->setFocus(Qt::OtherFocusReason);
}

// Window title and title label share one text: number 2 and of 5 give "Edit conflict 2 of 5". Each
// source button replaces the whole result through load(), including anything typed so far.
QWidget* MergeEditSheet::headerRow(int number, int of) {
    const QString title = QStringLiteral("Edit conflict %1 of %2").arg(number).arg(of);
    setWindowTitle(title);
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 12, 12, 12);
    QLabel* titleLabel = sheetLabel(title, 13, QFont::DemiBold, false);
    titleLabel->setObjectName(QStringLiteral("title"));
    row->addWidget(titleLabel);
    row->addStretch(1);
    row->addWidget(sheetLabel(QStringLiteral("Start from"), 11, QFont::Normal, true));
    // Plain concatenation, so lines found on both sides stay twice: {a, b} and {b} give {a, b, b}.
    const QStringList both = m_conflict.ours + m_conflict.theirs;
    const QList<std::pair<QString, QStringList>> sources{{QStringLiteral("Yours"), m_conflict.ours},
                                                         {QStringLiteral("Theirs"), m_conflict.theirs},
                                                         {QStringLiteral("Both"), both}};
    for (const auto& [name, lines] : sources) {
        QPushButton* button = sheetButton(name);
        // The lines are captured by value, because sources is gone by the time a button can be
        // clicked.
        connect(button, &QPushButton::clicked, this, [this, lines] { load(lines); });
        row->addWidget(button);
    }
    if (m_conflict.base) {
        QPushButton* button = sheetButton(QStringLiteral("Base"));
        // Dereferencing at click time is valid because this button exists only when the conflict
        // has a base.
        connect(button, &QPushButton::clicked, this, [this] { load(*m_conflict.base); });
        row->addWidget(button);
    }
    return header;
}

// Two columns, or three when there is a base; the equal stretch factors share the width evenly.
QWidget* MergeEditSheet::sidesRow() {
    auto* sides = new QWidget;
    sides->setFixedHeight(170);
    auto* row = new QHBoxLayout(sides);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(side(QStringLiteral("Yours"), m_conflict.oursLabel, m_conflict.ours), 1);
    if (m_conflict.base) {
        row->addWidget(sheetDivider(QFrame::VLine));
        row->addWidget(side(QStringLiteral("Base"), QStringLiteral("common ancestor"), *m_conflict.base), 1);
    }
    row->addWidget(sheetDivider(QFrame::VLine));
    row->addWidget(side(QStringLiteral("Theirs"), m_conflict.theirsLabel, m_conflict.theirs), 1);
    return sides;
}

// The object names are built from the side's name. sideText() finds the label by its "text:" name,
// so that prefix has to change in both places.
QWidget* MergeEditSheet::side(const QString& name, const QString& label, const QStringList& lines) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("side:") + name);
    box->setBackgroundRole(QPalette::Base);
    box->setAutoFillBackground(true);
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* titleLine = new QWidget;
    auto* titleRow = new QHBoxLayout(titleLine);
    titleRow->setContentsMargins(10, 5, 10, 5);
    titleRow->setSpacing(6);
    titleRow->addWidget(sheetLabel(name, 11, QFont::DemiBold, false));
    QLabel* labelText = sheetLabel(label, 10.5, QFont::Normal, true);
    labelText->setObjectName(QStringLiteral("label"));
    labelText->setWordWrap(false);
    titleRow->addWidget(labelText, 1);
    stack->addWidget(titleLine);

    const QString joined = joinConflictLines(lines).first;
    // An empty side keeps its height rather than collapsing.
    QLabel* text = UiStyle::plainLabel(joined.isEmpty() ? QStringLiteral(" ") : joined);
    text->setObjectName(QStringLiteral("text:") + name);
    text->setFont(DiffPalette::font());
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    text->setContentsMargins(10, 0, 10, 6);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The label is stretched to the viewport when its text is short and scrolls when it is longer.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setBackgroundRole(QPalette::Base);
    scroll->setWidget(text);
    stack->addWidget(scroll, 1);
    return box;
}

void MergeEditSheet::load(const QStringList& lines) {
    const auto [text, allCR] = joinConflictLines(lines);
    m_text = text;
    // Worked out anew on each load. One CR line in ours is enough: with ours {"a\r"} and theirs
    // {"x"}, loading Theirs gives allCR false but m_crlf true, so the result follows the line ends
    // of ours. The same holds when the loaded list is empty.
    m_crlf = allCR || std::any_of(m_conflict.ours.cbegin(), m_conflict.ours.cend(),
                                  [](const QString& line) { return line.endsWith(QLatin1Char('\r')); });
    m_editor->setText(m_text);
}

void MergeEditSheet::useResult() { Q_EMIT useRequested(splitConflictText(m_text, m_crlf)); }

// The Cancel button and, through QDialog, Escape both arrive here. The signal goes out first and
// its receiver may delete the sheet, hence the guard before the base call. A plain hide() does not
// pass through here, so an owner that hides the sheet causes no cancelRequested.
void MergeEditSheet::reject() {
    QPointer<MergeEditSheet> self(this);
    Q_EMIT cancelRequested();
    if (self) QDialog::reject();
}

// Searches all descendants for an exact title and returns null when none matches, as for "Base" in
// a conflict without one.
QPushButton* MergeEditSheet::button(const QString& title) const {
    for (QPushButton* candidate : findChildren<QPushButton*>()) {
        if (candidate->text() == title) return candidate;
    }
    return nullptr;
}

QLabel* MergeEditSheet::sideText(const QString& name) const {
    return findChild<QLabel*>(QStringLiteral("text:") + name);
}

#include "moc_MergeEditSheet.cpp"
