#pragma once

class ViewRegistry;

// Puts the database type chooser in the registry's place for it. The kind it reports goes into
// the window's chosenDatabaseKind; the sheet presenter hands it on once the chooser has closed.
void registerDatabaseTypeChooser(ViewRegistry& registry);
