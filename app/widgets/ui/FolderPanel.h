#pragma once

#include "security/GrantedFoldersStore.h"

#include <QString>

#include <optional>

class QWidget;

// The one modal panel in which a person picks a folder: directories only, exactly one, new
// folders allowed, the request's message, start folder and accept title. The chosen folder's
// path, or none when cancelled.
std::optional<QString> chooseFolderPanel(const FolderPanelRequest& request, QWidget* parent);
