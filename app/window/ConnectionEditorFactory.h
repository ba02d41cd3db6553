#pragma once

class ModelContext;
class ViewRegistry;

// Puts the connection editor sheet in the registry's place for it. The sheet's hand-over
// signals are applied to the window's state here, so the editor never reaches into the shell.
void registerConnectionEditorSheet(ViewRegistry& registry, ModelContext* context);
