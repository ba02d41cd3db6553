#pragma once

#include <QString>
#include <QUuid>

#include <optional>

// The one spelling of an id wherever it is text that others match: keychain accounts, stored
// UUID columns, row and sidebar identifiers. Upper case, no braces
// ("A1B2C3D4-0000-4A00-8000-484F5256454C").
QString uuidText(const QUuid& id);

// Reads the canonical text: exactly 8-4-4-4-12 hexadecimal digits joined by hyphens, either
// letter case, no braces; none for anything else.
std::optional<QUuid> uuidFromText(const QString& text);
