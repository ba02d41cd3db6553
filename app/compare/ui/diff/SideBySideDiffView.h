#pragma once

// The side-by-side diff view: two rendered columns scrolled together, the ruler between them,
// copy tabs over them and an optional navigator. Handing in the same texts again changes
// nothing but the tabs' permissions and actions; new texts go to the top, unless they come from
// opening a fold, which keeps the viewport.
#include "compare/diff/DiffRender.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class DiffContainerView;
class DiffNavigator;
class DiffTextView;

struct SideBySideContent {
    SideBySideColumns columns;
    QPointer<DiffNavigator> navigator;
    // A click on a fold line opens it (asks through expandFoldRequested); fold links always ask.
    bool expandableFolds = false;
    // The copy tabs ask through copyChangeRequested, each where its side may be copied into.
    bool copiesChanges = false;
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

Q_SIGNALS:
    void expandFoldRequested(int id);
    // The change block, and true to copy left into right, false for right into left.
    void copyChangeRequested(int block, bool intoRight);

private:
    void sync(DiffTextView* from, DiffTextView* to);
    void applyColumns(const SideBySideColumns& columns);
    void configureTabs(const SideBySideContent& content);

    DiffTextView* m_left;
    DiffTextView* m_right;
    DiffContainerView* m_container;
    bool m_preserveScroll = false;
    bool m_syncing = false;
    std::optional<SideBySideColumns> m_shown;
};
