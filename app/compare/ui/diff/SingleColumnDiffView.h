#pragma once

// The one-column diff view: a rendered column on screen with the ruler and an optional
// navigator. Handing in the same text again changes nothing; a new text goes to the top, unless
// it comes from opening a fold, which keeps the viewport.
#include "compare/diff/DiffRender.h"

#include <QPointer>
#include <QWidget>

class DiffContainerView;
class DiffNavigator;
class DiffTextView;

struct SingleColumnContent {
    RenderedColumn column;
    QPointer<DiffNavigator> navigator;
    // A click on a fold line opens it (asks through expandFoldRequested); fold links always ask.
    bool expandableFolds = false;
};

class SingleColumnDiffView : public QWidget {
    Q_OBJECT
public:
    explicit SingleColumnDiffView(const SingleColumnContent& content, QWidget* parent = nullptr);
    void setContent(const SingleColumnContent& content);

    DiffTextView* textView() const { return m_textView; }
    DiffContainerView* container() const { return m_container; }

Q_SIGNALS:
    void expandFoldRequested(int id);

private:
    void apply(const RenderedColumn& column);

    DiffTextView* m_textView;
    DiffContainerView* m_container;
    bool m_preserveScroll = false;
};
