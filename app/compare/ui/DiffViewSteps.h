#pragma once

// Steps the one-column and side-by-side views share: filling the view with its container, and
// the two ways a fold asks to be opened.
#include "compare/LineBuilder.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>

namespace diff_view_steps {

inline void fill(QWidget* owner, QWidget* child)
{
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
}

// The fold-click action installed at construction: keeps the viewport and asks the owner.
template <typename View>
std::function<void(int)> foldAction(View* view, bool& preserve, std::function<void(int)>& onExpand)
{
    QPointer<View> guard(view);
    bool* flag = &preserve;
    std::function<void(int)>* handler = &onExpand;
    return [guard, flag, handler](int id) {
        if (!guard)
            return;
        *flag = true;
        if (*handler)
            (*handler)(id);
    };
}

// A click on a link: a fold link keeps the viewport and asks the owner; any other link is left
// to the text view.
inline bool expandFromLink(const QString& link, bool& preserve, const std::function<void(int)>& onExpand)
{
    const auto id = foldIDFromLink(link);
    if (!id)
        return false;
    preserve = true;
    if (onExpand)
        onExpand(*id);
    return true;
}

}  // namespace diff_view_steps
