#pragma once

// One small tab per change block over the inner edge of a diff column (next to the ruler). A
// click makes the block current and asks for its change to be copied to the other side. Only the
// tabs take the mouse; everything else reaches the text view below.
#include "compare/diff/LineBuilder.h"
#include "compare/ui/diff/DiffNavigator.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <utility>

class DiffTextView;

class DiffCopyTabs : public QWidget {
    Q_OBJECT
public:
    enum class Side { left, right };
    struct Tab {
        int index = 0;
        QRectF rect;
    };
    static constexpr qreal tabSize = 18;

    // Lies over `column`, following its size and scrolling.
    DiffCopyTabs(Side side, DiffTextView* column, QWidget* parent = nullptr);

    Side side() const { return m_side; }

    void setNavigator(DiffNavigator* navigator);
    DiffNavigator* navigator() const { return m_navigator; }

    // Off, the strip shows no tab; on, a tab's click reports copyRequested.
    void setCopyEnabled(bool enabled);
    bool copyEnabled() const { return m_copyEnabled; }
    // The current block when there is no navigator (the merge panes).
    void setCurrent(std::optional<int> current);
    // Replaces the tool tip of every tab.
    void setHint(const std::optional<QString>& hint);

    // Blocks from the changed lines of the sources, laid out in `layoutView`.
    void updateBlocks(DiffTextView* layoutView, const QList<RenderedColumn>& sources);
    // Blocks from explicit line ranges. Also `setBlocks`.
    void setLineRanges(const QList<std::pair<qsizetype, qsizetype>>& ranges, DiffTextView* layoutView);
    void setBlocks(const QList<std::pair<qsizetype, qsizetype>>& ranges, DiffTextView* layoutView) {
        setLineRanges(ranges, layoutView);
    }
    const QList<std::pair<qreal, qreal>>& blocks() const { return m_blocks; }

    QList<Tab> tabRects() const;
    QString toolTipText() const;
    std::optional<int> highlighted() const;

Q_SIGNALS:
    void copyRequested(int index);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void scrolled();
    void followColumn();
    void storeBlocks(const QList<std::pair<qsizetype, qsizetype>>& ranges, DiffTextView* layoutView);

    Side m_side;
    QPointer<DiffTextView> m_column;
    QPointer<DiffNavigator> m_navigator;
    QMetaObject::Connection m_navigatorConnection;
    bool m_copyEnabled = false;
    std::optional<int> m_current;
    std::optional<QString> m_hint;
    QList<std::pair<qreal, qreal>> m_blocks;
};
