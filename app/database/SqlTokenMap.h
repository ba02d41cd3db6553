#pragma once

#include <QList>
#include <QSet>
#include <QString>

// What colour each character of the SQL editor's text takes: one entry per UTF-16 code unit of
// the whole text, built in one pass so a comment or literal spanning lines is seen whole.
namespace SqlTokenMap {

enum class Token : quint8 { none, number, keyword, table, schema, column, literal, comment };

// The schema's lower-cased names. Names are coloured only when given and tables or columns
// hold at least one word (the caller passes none until the schema has loaded).
struct Names {
    const QSet<QString>* tables = nullptr;
    const QSet<QString>* schemas = nullptr;
    const QSet<QString>* columns = nullptr;
};

// Numbers and keywords, then names, then string literals, line comments and block comments;
// each later rule overwrites what an earlier one coloured.
QList<Token> build(const QString& text, const Names* names = nullptr);

}  // namespace SqlTokenMap
