#pragma once

#include <QString>
#include <QWidget>

class QLabel;

// What a list shows when its search matches nothing: a magnifying glass, "No Results for “…”"
// and the list's hint, a third of the way down the space it fills.
class SearchEmptyView : public QWidget {
    Q_OBJECT
public:
    SearchEmptyView(const QString& searchText, const QString& hint, QWidget* parent = nullptr);

    void setSearchText(const QString& searchText);
    static QString titleFor(const QString& searchText);

    QLabel* titleLabel() const { return title_; }
    QLabel* hintLabel() const { return hint_; }

private:
    QLabel* title_ = nullptr;
    QLabel* hint_ = nullptr;
};
