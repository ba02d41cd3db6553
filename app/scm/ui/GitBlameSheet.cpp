/*
 * Shows blame lines as a list: a table model answers roles for each line, a delegate paints them,
 * and the sheet puts a header above and a placeholder in front while there are none. Data flows
 * one way: the model's history reads signal a new path or new lines, refresh copies them into the
 * rows, and the view asks the delegate for sizes and painting. The Done button changes nothing in
 * the sheet directly; it clears the history reads, and the resulting signals bring the sheet back
 * to its placeholder.
 */
#include "scm/ui/GitBlameSheet.h"

#include "common/MonospaceFont.h"
#include "scm/GitTabModel.h"
#include "scm/ui/GitCommitSummary.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "widgets/ui/text/PlaceholderText.h"
#include "widgets/ui/UiStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

QFont blameMono(qreal points) {
    QFont f = monospaceFont();
    f.setPointSizeF(points * 0.75);
    return f;
}

// The line number starts this far from the row's left edge on block starts and other rows alike,
// which keeps the numbers in one column.
constexpr int attributionWidth = 250;

// Paints a row as four parts on one line: the attribution column (at a block's start), the
// line number, the text cut where it ends, and the rest of the width.
class BlameDelegate : public QStyledItemDelegate {
public:
    explicit BlameDelegate(QObject* parent)
        : QStyledItemDelegate(parent), m_small(blameMono(10.5)), m_text(blameMono(11.5)) {}

    // The height is that of the taller font, plus the gap for a block start after the first row.
    // paint takes the same gap off the top under the same condition, so the two must change
    // together. The width is nominal: the text is not measured, because the list does not scroll
    // sideways.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const int line = std::max(QFontMetrics(m_small).height(), QFontMetrics(m_text).height());
        const bool gap = index.row() > 0 && index.data(GitBlameRows::blockStartRole).toBool();
        return {attributionWidth + 100, line + (gap ? GitBlameSheet::blockGap : 0)};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        const QPalette& palette = option.palette;
        QRect row = option.rect;
        if (index.row() > 0 && index.data(GitBlameRows::blockStartRole).toBool())
            row.setTop(row.top() + GitBlameSheet::blockGap);
        const QFontMetrics small(m_small);
        const QFontMetrics text(m_text);
        // Both fonts are drawn on one baseline, taken from the larger ascent, so the smaller
        // attribution and number line up with the text.
        const int baseline = row.top() + std::max(small.ascent(), text.ascent());
        painter->setFont(m_small);
        if (index.data(GitBlameRows::blockStartRole).toBool()) {
            // Hash, author and date in a column 250 wide, padded 8 before and 6 after.
            int x = row.left() + 8;
            const int end = row.left() + attributionWidth - 6;
            const QString hash = index.data(GitBlameRows::hashRole).toString();
            const QString date = index.data(GitBlameRows::dateRole).toString();
            painter->setPen(UiStyle::orange());
            painter->drawText(x, baseline, hash);
            x += small.horizontalAdvance(hash) + 6;
            const int dateWidth = small.horizontalAdvance(date);
            // The author gets what hash and date leave over. With the row at 0, a hash 50 wide and
            // a date 60 wide, x is 64 and end is 244, so the room is 244 - 60 - 4 - 64 = 116. When
            // they leave nothing, zero stands in for a negative width.
            const int authorRoom = std::max(0, end - dateWidth - 4 - x);
            painter->setPen(UiStyle::secondary(palette));
            painter->drawText(
                x, baseline,
                small.elidedText(index.data(GitBlameRows::authorRole).toString(), Qt::ElideRight, authorRoom));
            painter->setPen(UiStyle::tertiary(palette));
            // The date is right-aligned to the column's end, but never starts left of the author's
            // position, so a wide date cannot run over the hash.
            painter->drawText(std::max(x, end - dateWidth), baseline, date);
        }
        int x = row.left() + attributionWidth;
        const QString number = index.data(GitBlameRows::numberRole).toString();
        painter->setPen(UiStyle::tertiary(palette));
        painter->drawText(x, baseline, number);
        x += small.horizontalAdvance(number) + 8;
        painter->setFont(m_text);
        painter->setPen(palette.color(QPalette::Text));
        painter->drawText(x, baseline, index.data(Qt::DisplayRole).toString());
        painter->restore();
    }

private:
    QFont m_small;
    QFont m_text;
};

}  // namespace

// A full reset, since any row's hash may have changed and with it which rows are block starts and
// how tall they are.
void GitBlameRows::setLines(const QList<GitEngine::BlameLine>& lines) {
    beginResetModel();
    m_lines = lines;
    endResetModel();
}

// For hashes a, a, b with ids 0, 1, 2, rows 0 and 2 start blocks. This relies on ids counting from
// 0 in list order; an id whose predecessor lies outside the list counts as a start, and a row
// outside the list does not.
bool GitBlameRows::startsBlock(int row) const {
    if (row < 0 || row >= m_lines.size()) return false;
    const GitEngine::BlameLine& line = m_lines[row];
    // The line before is found by the line's own number, which is its place in the list.
    const int before = line.id - 1;
    return line.id == 0 || before < 0 || before >= m_lines.size() || m_lines[before].hash != line.hash;
}

QVariant GitBlameRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_lines.size()) return {};
    const GitEngine::BlameLine& line = m_lines[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return line.text.isEmpty() ? QStringLiteral(" ") : line.text;
    case numberRole:
        // Ids count from 0 and the display from 1, so id 0 gives a 1 behind three spaces.
        return QString::asprintf("%4d", line.id + 1);
    case blockStartRole:
        return startsBlock(index.row());
    case hashRole:
        return GitCommitSummary::shortHash(line.hash);
    case authorRole:
        return line.author;
    case dateRole:
        return line.date;
    // Answered for every row, so a line inside a block, where the attribution column is blank,
    // still tells its commit.
    case Qt::ToolTipRole:
        return UiStyle::plainToolTip(GitCommitSummary::shortHash(line.hash) + QStringLiteral(" · ") + line.author +
                                     QStringLiteral(" · ") + line.date);
    default:
        return {};
    }
}

// The model is kept as a plain pointer and read on each refresh and on Done, so it must outlive
// the sheet.
GitBlameSheet::GitBlameSheet(GitTabModel* model, QWidget* parent) : QWidget(parent), m_model(model) {
    GitHistoryReads& history = m_model->history();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 10, 10, 10);
    header->setSpacing(8);
    QLabel* title = UiStyle::plainLabel(tr("Blame"));
    title->setFont(UiStyle::font(13, QFont::DemiBold));
    header->addWidget(title);
    m_path = new MiddleElidedLabel(this);
    m_path->setObjectName(QStringLiteral("gitBlamePath"));
    m_path->setFont(blameMono(11));
    // Starts from the label's own palette so that only the text colour differs; the note reuses
    // it.
    QPalette secondary = m_path->palette();
    secondary.setColor(QPalette::WindowText, UiStyle::secondary(palette()));
    m_path->setPalette(secondary);
    header->addWidget(m_path, 1);
    m_note = UiStyle::plainLabel(tr("As of the last commit; uncommitted edits are not attributed."));
    m_note->setFont(UiStyle::font(10));
    m_note->setPalette(secondary);
    header->addWidget(m_note);
    m_done = new QPushButton(tr("Done"), this);
    m_done->setDefault(true);
    header->addWidget(m_done);
    column->addLayout(header);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    column->addWidget(divider);

    m_stack = new QStackedWidget(this);
    m_placeholder = centeredPlaceholderText(tr("Reading attribution…"), m_stack);
    m_list = new QListView(m_stack);
    m_list->setObjectName(QStringLiteral("gitBlameList"));
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setWordWrap(false);
    m_list->setTextElideMode(Qt::ElideNone);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A long line is cut at the sheet's edge rather than scrolled to.
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows are sized in batches as they come into view, not all at once.
    m_list->setLayoutMode(QListView::Batched);
    // Rows cannot be declared uniform in size to speed this up further, because block starts are
    // taller by the gap.
    m_list->setBatchSize(200);
    QPalette back = m_list->palette();
    back.setColor(QPalette::Base, UiStyle::textBackground(palette()));
    m_list->setPalette(back);
    m_rows = new GitBlameRows(this);
    m_list->setModel(m_rows);
    // A view does not take ownership of its delegate, so the list is made its parent to free it.
    m_list->setItemDelegate(new BlameDelegate(m_list));
    m_stack->addWidget(m_placeholder);
    m_stack->addWidget(m_list);
    column->addWidget(m_stack, 1);

    // "Done" ends the sheet and lets go of the lines.
    connect(m_done, &QPushButton::clicked, this, [this] {
        m_model->history().setBlamePath(std::nullopt);
        m_model->history().setBlameLines({});
    });
    connect(&history, &GitHistoryReads::blamePathChanged, this, &GitBlameSheet::refresh);
    connect(&history, &GitHistoryReads::blameLinesChanged, this, &GitBlameSheet::refresh);
    // The history may already hold a path or lines from before the connections were made. This has
    // to come last, as refresh uses the label, the rows and the stack.
    refresh();
}

QString GitBlameSheet::placeholder() const {
    return m_stack->currentWidget() == m_placeholder ? m_placeholder->text() : QString();
}

// Serves both signals, so either may arrive first.
void GitBlameSheet::refresh() {
    const GitHistoryReads& history = m_model->history();
    m_path->setFullText(history.blamePath().value_or(QString()));
    // Unchanged lines are not set again: a reset on a mere path change would throw away the list's
    // layout and scroll position.
    if (m_rows->lines() != history.blameLines()) m_rows->setLines(history.blameLines());
    // The cast gives both branches one type, as a label and a list view pointer have no common one
    // by themselves.
    m_stack->setCurrentWidget(history.blameLines().isEmpty() ? static_cast<QWidget*>(m_placeholder) : m_list);
}

#include "moc_GitBlameSheet.cpp"
