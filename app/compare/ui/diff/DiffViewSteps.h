#pragma once

// Steps the one-column and side-by-side views share: filling the view with its container, and
// the two ways a fold asks to be opened.
#include "compare/ui/diff/DiffTextView.h"

#include <QVBoxLayout>
#include <QWidget>

namespace diff_view_steps {

inline void fill(QWidget* owner, QWidget* child) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

// Fold clicks (when `foldClicks`) and fold links keep the viewport and ask the owner to open
// the fold.
template <typename View>
void askForFolds(View* owner, DiffTextView* text, bool& preserve, bool foldClicks) {
    text->setFoldLinkClicks(true);
    text->setFoldClicks(foldClicks);
    bool* flag = &preserve;
    const auto ask = [owner, flag](int id) {
        *flag = true;
        Q_EMIT owner->expandFoldRequested(id);
    };
    QObject::connect(text, &DiffTextView::foldClicked, owner, ask);
    QObject::connect(text, &DiffTextView::foldLinkClicked, owner, ask);
}

}  // namespace diff_view_steps
