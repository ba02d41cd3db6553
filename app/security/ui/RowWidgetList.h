#pragma once

#include <QListView>

// The list under the Credentials and Secrets pages: each item shows the row widget laid over
// it, so the list itself draws only the row's background and selection, never the item's text,
// and each item is as tall as its row widget.
class RowWidgetList : public QListView {
    Q_OBJECT
public:
    explicit RowWidgetList(QAbstractItemModel* model, QWidget* parent = nullptr);
};
