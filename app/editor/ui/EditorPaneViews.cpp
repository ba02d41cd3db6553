#include "editor/ui/EditorPaneViews.h"

namespace {

EditorPaneViews& editorPaneViewSlots() {
    static EditorPaneViews views;
    return views;
}

}  // namespace

void EditorPaneViews::install(EditorPaneViews views) { editorPaneViewSlots() = std::move(views); }

const EditorPaneViews& EditorPaneViews::installed() { return editorPaneViewSlots(); }
