/*
 * Builds a list whose items are drawn by the widgets laid over them. The delegate asks an item's
 * index widget for its size and paints just the item panel underneath.
 */
#include "security/ui/RowWidgetList.h"

#include <QApplication>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

class RowWidgetDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto* view = qobject_cast<const QListView*>(parent());
        // The cast works because the list passes itself as the delegate's parent. An item with no
        // index widget yet gets the standard size worked out from the model's data.
        if (QWidget* row = view ? view->indexWidget(index) : nullptr) return row->sizeHint();
        return QStyledItemDelegate::sizeHint(option, index);
    }
    // The row widget shows the name and icon; drawing the model's text too would show it twice.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem panel = option;
        initStyleOption(&panel, index);
        // Clearing has to follow initStyleOption, which fills the text and icon in from the model
        // and would put them back.
        panel.text.clear();
        panel.icon = QIcon();
        panel.features &= ~(QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration);
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);
    }
};

}  // namespace

RowWidgetList::RowWidgetList(QAbstractItemModel* model, QWidget* parent) : QListView(parent) {
    setModel(model);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setFrameShape(QFrame::NoFrame);
    setSpacing(2);
    setItemDelegate(new RowWidgetDelegate(this));
}

#include "moc_RowWidgetList.cpp"
