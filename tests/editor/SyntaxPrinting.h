#pragma once

#include "editor/syntax/SyntaxLanguage.h"

#include <ostream>

// Failure messages name languages by their raw value.
inline std::ostream& operator<<(std::ostream& out, const SyntaxLanguage& language) {
    return out << language.rawValue().toStdString();
}
