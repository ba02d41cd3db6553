#pragma once

// The one-column and side-by-side diff views: rendered columns on screen with the ruler, the
// copy tabs and an optional navigator. Handing in the same text again changes nothing; a new
// text goes to the top, unless it comes from opening a fold, which keeps the viewport.
#include "compare/DiffRender.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class DiffContainerView;
class DiffNavigator;
class DiffTextView;

struct SingleColumnContent {
    RenderedColumn column;
    QPointer<DiffNavigator> navigator;
    std::function<void(int)> onExpandFold;
};

class SingleColumnDiffView : public QWidget {
    Q_OBJECT
public:
    explicit SingleColumnDiffView(const SingleColumnContent& content, QWidget* parent = nullptr);
    void setContent(const SingleColumnContent& content);

    DiffTextView* textView() const { return m_textView; }
    DiffContainerView* container() const { return m_container; }

private:
    bool linkClicked(const QString& link);
    void apply(const RenderedColumn& column);

    DiffTextView* m_textView;
    DiffContainerView* m_container;
    std::function<void(int)> m_onExpandFold;
    bool m_preserveScroll = false;
    RenderedColumn m_shown;
};

struct SideBySideContent {
    SideBySideColumns columns;
    QPointer<DiffNavigator> navigator;
    std::function<void(int)> onExpandFold;
    // The change block, and true to copy left into right, false for right into left.
    std::function<void(int, bool)> onCopyChange;
    bool canCopyIntoLeft = false;
    bool canCopyIntoRight = false;
};

class SideBySideDiffView : public QWidget {
    Q_OBJECT
public:
    explicit SideBySideDiffView(const SideBySideContent& content, QWidget* parent = nullptr);
    void setContent(const SideBySideContent& content);

    DiffTextView* leftView() const { return m_left; }
    DiffTextView* rightView() const { return m_right; }
    DiffContainerView* container() const { return m_container; }

private:
    bool linkClicked(const QString& link);
    void sync(DiffTextView* from, DiffTextView* to);
    void applyColumns(const SideBySideColumns& columns);
    void configureTabs(const SideBySideContent& content);

    DiffTextView* m_left;
    DiffTextView* m_right;
    DiffContainerView* m_container;
    std::function<void(int)> m_onExpandFold;
    bool m_preserveScroll = false;
    bool m_syncing = false;
    std::optional<SideBySideColumns> m_shown;
};
