/*
 * Lays out one commit as a wrapping subject over a line of details, and fits the heights of list
 * rows that hold such widgets. The height depends on how the subject wraps at the viewport's
 * width, so fitRows() measures each row widget and stores the result as its item's size hint. A
 * RowFitter on the viewport repeats this on every resize. Refilling a list is not noticed, so its
 * owner has to call fitRows() again afterwards.
 */
#include "scm/ui/GitCommitSummary.h"

#include "common/MonospaceFont.h"
#include "widgets/ui/UiStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

QLabel* summaryPart(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    QLabel* label = UiStyle::plainLabel(text);
    label->setParent(parent);
    label->setFont(font);
    UiStyle::setTextColor(label, color);
    return label;
}

// Works only on a QStandardItemModel, whose items carry the size hints; rows without an index
// widget keep the hint they have.
void fitNow(QListView* list) {
    auto* rows = qobject_cast<QStandardItemModel*>(list->model());
    if (!rows) return;
    const int width = list->viewport()->width();
    for (int r = 0; r < rows->rowCount(); ++r) {
        QWidget* row = list->indexWidget(rows->index(r, 0));
        if (!row) continue;
        // Measured at the viewport's width, not the row's own, because a row just added may not
        // have been laid out yet.
        const int height = row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
        QStandardItem* item = rows->item(r);
        // Writing a hint makes the list lay itself out again, so unchanged heights are skipped.
        // The zero width means a row asks for no horizontal room.
        if (item->sizeHint().height() != height) item->setSizeHint(QSize(0, height));
    }
}

// Refits a list's rows when its viewport changes width.
class RowFitter : public QObject {
public:
    // The list owns the filter, so the two go together; the guarded pointer covers events that
    // reach the viewport while the list is being destroyed.
    explicit RowFitter(QListView* list) : QObject(list), m_list(list) { list->viewport()->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize && m_list) fitNow(m_list);
        // The event is only observed; returning true would keep the resize from the viewport.
        return false;
    }

private:
    QPointer<QListView> m_list;
};

}  // namespace

void GitCommitSummary::fitRows(QListView* list) {
    // The property marks a list that already has its filter, so calling this after each refill
    // does not stack up more of them.
    if (!list->property("gitRowFitter").toBool()) {
        list->setProperty("gitRowFitter", true);
        // Always shown, so fitting the rows never adds or takes away the bar and changes the width again.
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        new RowFitter(list);
    }
    fitNow(list);
}

GitCommitSummary::GitCommitSummary(const GitEngine::Commit& commit, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_subject = new ElidedLabel(commit.subject, UiStyle::font(12), palette().color(QPalette::WindowText), 2, this);
    m_subject->setObjectName(QStringLiteral("gitCommitSubject"));
    // Laid out by its height at the row's width: one line or two.
    QSizePolicy fit(QSizePolicy::Ignored, QSizePolicy::Preferred);
    fit.setHeightForWidth(true);
    m_subject->setSizePolicy(fit);
    column->addWidget(m_subject);

    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    QFont mono = monospaceFont();
    mono.setPointSizeF(10 * 0.75);
    m_hash = summaryPart(shortHash(commit.hash), mono, UiStyle::orange(), this);
    m_hash->setObjectName(QStringLiteral("gitCommitHash"));
    m_author = summaryPart(commit.author, UiStyle::font(10), UiStyle::secondary(palette()), this);
    m_author->setObjectName(QStringLiteral("gitCommitAuthor"));
    // The author takes the space left over and gives way first, so the hash and the date keep
    // their full width.
    m_author->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_date = summaryPart(commit.date, UiStyle::font(10), UiStyle::tertiary(palette()), this);
    m_date->setObjectName(QStringLiteral("gitCommitDate"));
    line->addWidget(m_hash);
    line->addWidget(m_author, 1);
    line->addSpacing(4);
    line->addWidget(m_date);
    column->addLayout(line);
}

#include "moc_GitCommitSummary.cpp"
