/*
 * Keeps one process-wide set of views in a function-local static: installing replaces it, and the
 * lookup returns null before that.
 */
#include "editor/ui/EditorPaneViews.h"

namespace {

std::shared_ptr<EditorPaneViews>& editorPaneViewSlots() {
    static std::shared_ptr<EditorPaneViews> views;
    return views;
}

}  // namespace

void EditorPaneViews::install(std::shared_ptr<EditorPaneViews> views) { editorPaneViewSlots() = std::move(views); }

EditorPaneViews* EditorPaneViews::installed() { return editorPaneViewSlots().get(); }
