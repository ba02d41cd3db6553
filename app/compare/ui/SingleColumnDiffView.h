#pragma once

// The one-column diff view: a rendered column on screen with the ruler and an optional
// navigator. Handing in the same text again changes nothing; a new text goes to the top, unless
// it comes from opening a fold, which keeps the viewport.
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
