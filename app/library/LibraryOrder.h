#pragma once

#include <QCollator>
#include <QList>
#include <QString>

#include <algorithm>

// The one order in which connections, credential uses and workspace secrets are listed:
// the user's locale, letter case ignored, digits compared as characters (db10 before db2),
// and a stable sort so equal keys keep the order they came in.
class LibraryOrder {
public:
    LibraryOrder();

    // Negative, zero or positive as a sorts before, with or after b.
    int compare(const QString& a, const QString& b) const;
    bool less(const QString& a, const QString& b) const { return compare(a, b) < 0; }

    // Sorts items in place by the text key(item) gives.
    template <typename T, typename Key>
    static void sort(QList<T>& items, Key key) {
        const LibraryOrder order;
        std::stable_sort(items.begin(), items.end(),
                         [&](const T& a, const T& b) { return order.less(key(a), key(b)); });
    }

    static void sort(QStringList& texts) {
        sort(texts, [](const QString& s) { return s; });
    }

    // The order workspaces and tags are offered in: oldest first, equal times as they came.
    template <typename T>
    static void sortByCreation(QList<T*>& items) {
        std::stable_sort(items.begin(), items.end(),
                         [](const T* a, const T* b) { return a->createdAt() < b->createdAt(); });
    }

private:
    QCollator collator_;
};
