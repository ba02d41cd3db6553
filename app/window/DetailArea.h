#pragma once

#include "library/records/SidebarItem.h"
#include "window/ViewRegistry.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class DefaultsSuite;
class ModelContext;
class UIState;

// The main window's detail area: the active tab's view by its connection's kind, or on the Home
// tab the page of the sidebar selection. Made again only when what it shows changes (another
// tab, another page), so a view keeps its state while its tab stays in front.
class DetailArea : public QWidget {
    Q_OBJECT
public:
    DetailArea(UIState& ui, ModelContext* context, DefaultsSuite& suite, const ViewRegistry& registry,
               QWidget* parent = nullptr);

    // Which view the state asks for.
    static ViewRegistry::View viewFor(const UIState& ui);

    QWidget* currentView() const { return view_.data(); }
    ViewRegistry::View currentKind() const { return kind_; }

public Q_SLOTS:
    void rebuild();

Q_SIGNALS:
    // Another view took the area.
    void viewChanged();

private:
    UIState& ui_;
    ModelContext* context_;
    DefaultsSuite& suite_;
    const ViewRegistry& registry_;
    QPointer<QWidget> view_;
    ViewRegistry::View kind_ = ViewRegistry::View::connectionList;
    std::optional<QUuid> shownConnection_;
    bool built_ = false;
};
