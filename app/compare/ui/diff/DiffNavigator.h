#pragma once

// Where each change block of a shown diff starts, which one is current, and stepping from one to
// the next. The current block follows scrolling: the last one whose first line is at or above a
// line 48 px below the viewport's top.
#include "compare/diff/LineBuilder.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <optional>

class DiffTextView;

class DiffNavigator : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int current READ currentOrMinusOne NOTIFY currentChanged)
public:
    explicit DiffNavigator(QObject* parent = nullptr);

    int count() const { return m_count; }
    std::optional<int> current() const { return m_current; }
    int currentOrMinusOne() const { return m_current.value_or(-1); }
    // The top of each block's first line (laying out the text up to it, if it is not yet).
    const QList<qreal>& positions() const;

    // Binds to one column (its view scrolls and is watched) and finds the blocks of the sources.
    void attach(DiffTextView* textView, const QList<RenderedColumn>& sources);
    void syncCurrentToViewport();

    std::optional<int> nextIndex() const;
    std::optional<int> previousIndex() const;
    // Scrolls the block to the reference line and makes it current. Also `goToChange`.
    void select(int index);
    // Makes a block current without scrolling.
    void markCurrent(int index);
    QString statusText() const;

    std::optional<int> nextChange() const { return nextIndex(); }
    std::optional<int> previousChange() const { return previousIndex(); }
    void goToChange(int index) { select(index); }

    static constexpr qreal referenceOffset = 48;
    static constexpr qreal tolerance = 4;

Q_SIGNALS:
    void countChanged();
    void currentChanged();
    // Any change of the current block, and every select.
    void didChange();

private:
    void setCurrent(std::optional<int> current);
    qreal viewportTop() const;
    void findPlaces() const;

    int m_count = 0;
    std::optional<int> m_current;
    QPointer<DiffTextView> m_textView;
    // The first line of each block, and its place once found.
    QList<int> m_runLines;
    mutable QList<qreal> m_positions;
    mutable bool m_placesPending = false;
    QMetaObject::Connection m_observer;
    QMetaObject::Connection m_layoutWait;
    std::optional<qreal> m_lastTop;
};
