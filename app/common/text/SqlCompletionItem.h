#pragma once

#include <QChar>
#include <QString>

#include <optional>

// What a completion popup lists. Shared by the SQL editor and the PartiQL field, so it sits
// below both areas; the candidates themselves come from the owner.
namespace SQLCompletion {

enum class Kind { table, column, schema, keyword };

struct Item {
    QString name;
    Kind kind = Kind::keyword;
    // A column's type as the catalog gives it (present even when empty); none otherwise.
    std::optional<QString> detail;

    bool operator==(const Item&) const = default;
};

// One UTF-16 code unit of a word being typed. A lone surrogate half is never one, so a word
// never starts or ends in the middle of a pair.
inline bool isIdentifierCharacter(QChar c) {
    if (c.isSurrogate()) return false;
    if (c.isLetterOrNumber() || c.isMark()) return true;
    return c == u'_' || c == u'$' || c == u'#';
}

}  // namespace SQLCompletion
