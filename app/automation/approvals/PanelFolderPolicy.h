#pragma once

// The local panels' folder policy is automation's local-folder boundary, so a panel refuses
// what every other verb that touches local files refuses. (The panels' policy class is not
// named here: it shares its name with the boundary's namespace.)
namespace PanelFolderPolicy {

// Installs it as the panels' policy (start-up).
void registerAtStartUp();
// Whether the panels' installed policy is this one.
bool isInstalled();

}  // namespace PanelFolderPolicy
