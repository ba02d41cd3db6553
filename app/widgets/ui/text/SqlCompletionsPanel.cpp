/*
 * Shows completion candidates in a popup: present copies the items, selects the first row, works
 * out size and place and shows the window, moveSelection steps through the rows, and a click emits
 * accepted. The model holds only a pointer to the panel's own items_, so present and dismiss both
 * follow their change of that list with setItems, whose reset tells the view. The delegate draws
 * the rows by hand in the fonts sizeFor measures with, so a change of font or spacing concerns
 * both.
 */
#include "widgets/ui/text/SqlCompletionsPanel.h"
#include "widgets/ui/text/SqlCompletionsPanelTesting.h"

#include "common/MonospaceFont.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QAbstractListModel>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// A read-only list over items it does not own. The list pointed to must stay alive while the model
// uses it, and a change to it needs another setItems call, or the view goes on with the old rows.
class SQLCompletionsModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // Callers here pass the same pointer again and again; the reset is what makes the view read
    // the contents anew. It also clears the selection, which is why present selects a row
    // afterwards.
    void setItems(const QList<SQLCompletion::Item>* items) {
        beginResetModel();
        items_ = items;
        endResetModel();
    }
    // Null for a row out of range, which includes the -1 of an invalid index, so callers test the
    // result instead of the row.
    const SQLCompletion::Item* item(int row) const {
        if (!items_ || row < 0 || row >= items_->size()) return nullptr;
        return &items_->at(row);
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat list: a valid parent is itself a row, and rows have no children.
        return parent.isValid() || !items_ ? 0 : int(items_->size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const auto* it = item(index.row());
        if (!it) return {};
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return it->name;
        if (role == Qt::ToolTipRole) return UiStyle::plainToolTip(it->name);
        return {};
    }

private:
    const QList<SQLCompletion::Item>* items_ = nullptr;
};

namespace {

// Pixels from the row's edges: the icon spans 9 to 23, the name starts at 28, and the detail keeps
// 10 clear of the name and of the right edge.
constexpr int kIconLeft = 9;
constexpr int kIconWidth = 14;
constexpr int kNameLeft = 28;
constexpr int kDetailGap = 10;
constexpr int kTrailing = 10;

class CompletionRowDelegate : public QStyledItemDelegate {
public:
    CompletionRowDelegate(SQLCompletionsModel* model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), SQLCompletionsPanel::rowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto* item = model_->item(index.row());
        if (!item) return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF row = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& pal = option.palette;
        QColor nameColor = pal.color(QPalette::Text);
        QColor detailColor = UiStyle::tertiary(pal);
        QColor iconTint = SQLCompletionsPanel::tint(item->kind, pal);
        if (selected) {
            QPainterPath path;
            path.addRoundedRect(row.adjusted(4, 1, -4, -1), 5, 5);
            painter->fillPath(path, pal.color(QPalette::Highlight));
            const QColor on = pal.color(QPalette::HighlightedText);
            nameColor = on;
            detailColor = UiStyle::withOpacity(on, 0.7);
            iconTint = on;
        }
        const QString symbol = SQLCompletionsPanel::symbolName(item->kind);
        // No drawing where the catalogue has none, rather than its placeholder.
        if (SymbolCatalog::contains(symbol)) {
            // Centred by height: in a row of 22 the 14-pixel icon runs from 4 to 18.
            const QRectF iconRect(row.left() + kIconLeft, row.center().y() - kIconWidth / 2.0, kIconWidth, kIconWidth);
            SymbolCatalog::paint(painter, iconRect, symbol, iconTint);
        }

        const QFont nameFont = SQLCompletionsPanel::nameFont();
        const QFont detailFont = SQLCompletionsPanel::detailFont();
        const QFontMetricsF nameMetrics(nameFont);
        const QFontMetricsF detailMetrics(detailFont);
        const qreal left = row.left() + kNameLeft;
        const qreal right = row.right() + 1 - kTrailing;
        const qreal available = std::max<qreal>(0, right - left);
        const QString detail = item->detail.value_or(QString());
        // In a row 300 wide starting at 0, left is 28, right 291 and available 263. A name of 100
        // leaves 263 - 100 - 10 = 153 for the detail; a name of 260 leaves nothing, and the detail
        // is not drawn.
        const qreal nameWidth = std::min(nameMetrics.horizontalAdvance(item->name), available);
        // The detail gives way first; the name is cut only once the detail is gone.
        const qreal detailRoom = std::max<qreal>(0, available - nameWidth - kDetailGap);
        const QString shownName = nameMetrics.elidedText(item->name, Qt::ElideRight, available);
        painter->setFont(nameFont);
        painter->setPen(nameColor);
        painter->drawText(QRectF(left, row.top(), available, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          shownName);
        if (!detail.isEmpty() && detailRoom > 0) {
            const QString shownDetail = detailMetrics.elidedText(detail, Qt::ElideRight, detailRoom);
            painter->setFont(detailFont);
            painter->setPen(detailColor);
            // The box starts where the name's room and the gap end, so a long detail is cut rather
            // than drawn over the name.
            painter->drawText(QRectF(right - detailRoom, row.top(), detailRoom, row.height()),
                              Qt::AlignRight | Qt::AlignVCenter, shownDetail);
        }
        painter->restore();
    }

private:
    // Not owned. Rows are read from it directly because data() gives out only the name, not the
    // kind or the detail.
    SQLCompletionsModel* model_;
};

// Holds an empty function until one is set; returned by reference so the setter can replace what
// present asks.
SqlCompletionsPanelTesting::ScreenGeometry& installedScreenGeometry() {
    static SqlCompletionsPanelTesting::ScreenGeometry geometry;
    return geometry;
}

}  // namespace

namespace SqlCompletionsPanelTesting {
void setScreenGeometry(ScreenGeometry geometry) { installedScreenGeometry() = std::move(geometry); }
}  // namespace SqlCompletionsPanelTesting

SQLCompletionsPanel::SQLCompletionsPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      model_(new SQLCompletionsModel(this)),
      list_(new QListView(this)) {
    // Showing the popup must not activate it, or the text view would lose the keys that drive the
    // list.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Leaves the corners outside the rounded shape of paintEvent see-through. The list and its
    // viewport get no background of their own either, so that shape shows behind the rows.
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    model_->setItems(&items_);
    list_->setModel(model_);
    // A view does not own its delegate, so the list is passed as the parent that deletes it.
    list_->setItemDelegate(new CompletionRowDelegate(model_, list_));
    // Holds because the delegate gives each row the same height; rows of differing heights would
    // need this off.
    list_->setUniformItemSizes(true);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setAttribute(Qt::WA_MacShowFocusRect, false);
    list_->viewport()->setAutoFillBackground(false);
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, inset, 0, inset);
    layout->setSpacing(0);
    // The popup's size is computed from its items; the list's own minimum must not pad it.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    list_->setMinimumSize(1, 1);
    layout->addWidget(list_);
    // The item handed out is a reference into items_. A receiver that needs it after dismiss or
    // another present must copy it first.
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
        const auto* item = model_->item(index.row());
        if (item) Q_EMIT accepted(*item);
    });
}

QFont SQLCompletionsPanel::nameFont() {
    // Built on the first call and kept, as each painted row asks for it; the size comes to 9
    // points.
    static const QFont font = [] {
        QFont f = monospaceFont();
        f.setPointSizeF(12 * 0.75);
        f.setWeight(QFont::Normal);
        return f;
    }();
    return font;
}

QFont SQLCompletionsPanel::detailFont() {
    static const QFont font = UiStyle::font(10.5);
    return font;
}

QString SQLCompletionsPanel::symbolName(SQLCompletion::Kind kind) {
    // The kinds are listed without a default, so a compiler that checks enum switches points here
    // when a kind is added.
    switch (kind) {
    case SQLCompletion::Kind::table:
        return QStringLiteral("tablecells");
    case SQLCompletion::Kind::column:
        return QStringLiteral("a.square");
    case SQLCompletion::Kind::schema:
        return QStringLiteral("cylinder.split.1x2.fill");
    case SQLCompletion::Kind::keyword:
        return QStringLiteral("textformat");
    }
    return {};
}

QColor SQLCompletionsPanel::tint(SQLCompletion::Kind kind, const QPalette& palette) {
    switch (kind) {
    case SQLCompletion::Kind::table:
        return UiStyle::blue();
    case SQLCompletion::Kind::column:
        return UiStyle::secondary(palette);
    case SQLCompletion::Kind::schema:
        return UiStyle::orange();
    case SQLCompletion::Kind::keyword:
        return UiStyle::purple();
    }
    return UiStyle::secondary(palette);
}

// The width is the widest row's need plus 16, from 136 up to 420: a name of 100 with a detail of
// 60 needs 100 + 30 + 60 + 14 = 204 and gives 220. The height stops at eight and a half rows, the
// half one hinting at more below: 3 items give 66 + 8 = 74, 10 items 187 + 8 = 195.
QSize SQLCompletionsPanel::sizeFor(const QList<SQLCompletion::Item>& items) {
    int width = minimumWidth + 16;
    if (!items.isEmpty()) {
        const QFontMetricsF nameMetrics(nameFont());
        const QFontMetricsF detailMetrics(detailFont());
        qreal widest = minimumWidth;
        for (const auto& item : items) {
            qreal w = nameMetrics.horizontalAdvance(item.name) + 30;
            if (item.detail) w += detailMetrics.horizontalAdvance(*item.detail) + 14;
            widest = std::max(widest, w);
        }
        width = int(std::ceil(std::min<qreal>(widest + 16, maximumWidth)));
    }
    const qreal rows = std::min<qreal>(items.size(), 8.5);
    return {width, int(std::lround(rows * rowHeight)) + 2 * inset};
}

int SQLCompletionsPanel::selectedRow() const {
    // Read from the selection rather than the current index, so a cleared selection gives -1.
    const auto rows = list_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void SQLCompletionsPanel::present(const QList<SQLCompletion::Item>& items, QWidget* window, const QRect& caretRect) {
    items_ = items;
    model_->setItems(&items_);
    if (!items_.isEmpty()) {
        const QModelIndex first = model_->index(0);
        list_->selectionModel()->select(first, QItemSelectionModel::ClearAndSelect);
        list_->setCurrentIndex(first);
    }

    const QSize size = sizeFor(items_);
    // Names are drawn 28 in from the popup's edge, so starting 24 left of the caret puts them 4
    // right of it.
    int x = caretRect.left() - 24;
    int y = caretRect.top() + caretRect.height() + 2;
    QRect available;
    if (const auto& screenGeometry = installedScreenGeometry()) {
        available = screenGeometry(window);
    } else {
        QScreen* screen = window ? window->screen() : nullptr;
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (screen) available = screen->availableGeometry();
    }
    if (available.isValid()) {
        x = std::max(x, available.left());
        // On a screen from 0 to 1920 a popup 220 wide keeps x between 0 and 1700. The right limit
        // is applied last, so it wins where the two conflict.
        x = std::min(x, available.left() + available.width() - size.width());
        // Flips above the caret when there is no room below: with the screen ending at 1080, a
        // caret at 1000 of height 18 and a popup of 195, y is 1020 and would end at 1215, so it
        // becomes 1000 - 195 - 2 = 803.
        if (y + size.height() > available.top() + available.height()) y = caretRect.top() - size.height() - 2;
    }
    setGeometry(x, y, size.width(), size.height());
    if (!isVisible()) show();
    raise();
    // Done after the geometry is set, since which rows are in view depends on the new size.
    if (!items_.isEmpty()) list_->scrollTo(model_->index(0));
}

void SQLCompletionsPanel::dismiss() {
    if (!isVisible()) return;
    // Hidden before the list is emptied, so the popup is not seen going blank.
    hide();
    items_.clear();
    model_->setItems(&items_);
}

void SQLCompletionsPanel::moveSelection(int step) {
    if (items_.isEmpty()) return;
    const int current = selectedRow();
    // Stops at both ends instead of wrapping: from the last of 10 rows a step of 1 stays on row 9.
    // With nothing selected current is -1, so a step of 1 picks row 0, and a step of -1 is clamped
    // to row 0 too.
    const int row = std::clamp(current + step, 0, int(items_.size()) - 1);
    const QModelIndex index = model_->index(row);
    list_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    list_->setCurrentIndex(index);
    list_->scrollTo(index);
}

void SQLCompletionsPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, palette().color(QPalette::Window));
    painter.setPen(UiStyle::separator(palette()));
    painter.drawPath(path);
}

#include "moc_SqlCompletionsPanel.cpp"
