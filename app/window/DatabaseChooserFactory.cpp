/*
 * Gives the registry a builder for the chooser dialog, which writes the kind it reports into the
 * window state.
 */
#include "window/DatabaseChooserFactory.h"

#include "connect/ui/DatabaseTypeChooser.h"
#include "shell/UIState.h"
#include "window/ViewRegistry.h"

#include <QPointer>

void registerDatabaseTypeChooser(ViewRegistry& registry) {
    registry.registerDatabaseChooser([](QWidget* parent, UIState& ui) -> QDialog* {
        auto* chooser = new DatabaseTypeChooser(parent);
        // Guarded, so a choice reported after the state is gone does nothing.
        QPointer<UIState> state(&ui);
        QObject::connect(chooser, &DatabaseTypeChooser::kindChosen, chooser, [state](ConnectionKind kind) {
            if (state) state->setChosenDatabaseKind(kind);
        });
        return chooser;
    });
}
