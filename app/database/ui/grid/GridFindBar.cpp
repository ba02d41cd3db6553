/*
 * Searches the rows the grid holds for a text and walks the matches by selecting them in the grid.
 * A search records matches row by row and selects the first; the buttons and Return move the index
 * from there. The grid marks the matches stale when its rows change, which makes Return search
 * afresh before it steps. The bar reaches the grid through a guarded pointer, which must be set
 * for a search to find anything.
 */
#include "database/ui/grid/GridFindBar.h"

#include "database/ui/grid/GridTableView.h"
#include "widgets/ui/UiStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

GridFindBar::GridFindBar(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    field_ = new QLineEdit(this);
    field_->setPlaceholderText(QStringLiteral("Search results"));
    field_->setClearButtonEnabled(true);
    field_->setFixedWidth(220);
    field_->installEventFilter(this);

    const auto chevron = [this](Qt::ArrowType arrow, const QString& tip) {
        auto* button = new QToolButton(this);
        button->setArrowType(arrow);
        button->setAutoRaise(true);
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        // Clicking a button leaves the focus in the field, so Return and Escape keep working
        // there.
        button->setFocusPolicy(Qt::NoFocus);
        return button;
    };
    previous_ = chevron(Qt::LeftArrow, QStringLiteral("Previous match"));
    next_ = chevron(Qt::RightArrow, QStringLiteral("Next match"));

    counter_ = new QLabel(this);
    counter_->setFont(UiStyle::font(11));
    UiStyle::setTextColor(counter_, UiStyle::secondary(palette()));

    done_ = new QPushButton(QStringLiteral("Done"), this);
    done_->setFont(UiStyle::font(11));
    done_->setFocusPolicy(Qt::NoFocus);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(8);
    row->addWidget(field_);
    row->addWidget(previous_);
    row->addWidget(next_);
    row->addWidget(counter_);
    row->addStretch(1);
    row->addWidget(done_);

    // A change is searched at once (the first match selected); Return then steps on.
    connect(field_, &QLineEdit::textChanged, this, &GridFindBar::textChanged);
    connect(field_, &QLineEdit::returnPressed, this, &GridFindBar::advanceFromField);
    connect(previous_, &QToolButton::clicked, this, [this] { step(-1); });
    connect(next_, &QToolButton::clicked, this, [this] { step(1); });
    connect(done_, &QPushButton::clicked, this, &GridFindBar::close);

    setFixedHeight(0);
    hide();
}

void GridFindBar::textChanged() {
    matchesStale_ = true;
    search();
}

// Stale matches may point at cells of older rows, so Return first searches again and lands on the
// first match.
void GridFindBar::advanceFromField() {
    if (matchesStale_)
        search();
    else
        step(1);
}

void GridFindBar::search() {
    matches_.clear();
    index_ = 0;
    matchesStale_ = false;
    const QString text = field_->text();
    if (text.isEmpty() || !table) {
        updateCounter();
        return;
    }
    const QString needle = text.toLower();
    const int columns = int(table->gridColumns().size());
    const GridRows& rows = table->gridRows();
    for (int r = 0; r < rows.size(); ++r) {
        const GridRow& row = rows[r];
        // A short row is searched only as far as its values go.
        const int last = std::min(columns, int(row.size()));
        for (int c = 0; c < last; ++c) {
            const auto& value = row[std::size_t(c)];
            if (value && value->toLower().contains(needle)) matches_.push_back({r, c});
        }
    }
    // Selecting the match also updates the counter; the call after it serves a search that found
    // nothing.
    if (!matches_.empty()) showCurrentMatch();
    updateCounter();
}

void GridFindBar::step(int by) {
    if (matches_.empty()) return;
    const int count = int(matches_.size());
    // Adding count before the second remainder keeps the index from going negative: with 3
    // matches, back from 0 gives (-1 + 3) % 3 = 2, and on from 2 gives 0.
    index_ = ((index_ + by) % count + count) % count;
    showCurrentMatch();
}

void GridFindBar::showCurrentMatch() {
    if (index_ < int(matches_.size()) && table)
        table->selectCell(matches_[std::size_t(index_)].row, matches_[std::size_t(index_)].column);
    updateCounter();
}

// Shows the place counted from 1, such as "1/3", a "0" for no match and nothing for an empty
// field.
void GridFindBar::updateCounter() {
    if (field_->text().isEmpty())
        counter_->clear();
    else if (matches_.empty())
        counter_->setText(QStringLiteral("0"));
    else
        counter_->setText(QString::number(index_ + 1) + u'/' + QString::number(matches_.size()));
}

void GridFindBar::open() {
    show();
    setFixedHeight(openHeight);
    field_->setFocus(Qt::ShortcutFocusReason);
    // The rows may have changed while the bar was closed, so the kept text is searched again,
    // which starts over at the first match.
    search();
}

void GridFindBar::close() {
    setFixedHeight(0);
    hide();
    if (table) table->setFocus(Qt::OtherFocusReason);
}

bool GridFindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Shift is ignored with Ctrl+F, whereas Escape counts only with no modifier held.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
        const bool escape = key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier;
        const bool find = key->key() == Qt::Key_F && mods == Qt::ControlModifier;
        if (escape || find) {
            // Taken before any window shortcut of the same key.
            event->accept();
            // A ShortcutOverride is just accepted here; Qt then delivers the same key as a
            // KeyPress, which acts. Acting on both would do it twice.
            if (event->type() == QEvent::KeyPress) {
                if (escape)
                    close();
                else
                    open();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void GridFindBar::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(QRect(0, height() - 1, width(), 1), UiStyle::separator(palette()));
}

#include "moc_GridFindBar.cpp"
