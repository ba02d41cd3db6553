#pragma once

#include "library/records/ConnectionFields.h"
#include "library/records/ConnectionKind.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// The checks a connection's host, port and database pass before they are stored, shared by the
// connection editor and every automation verb that stores them: an address (which may carry a
// password) is split into its fields, never kept whole; a host has no spaces; a port is 1-65535.
namespace ConnectionFieldChecks {

// Who reads the answer: the editor splits an address on Return, a verb's caller sends the parts.
enum class Reader { editor, verb };

// What is wrong with the host row of a connection of this kind; empty when nothing is. For the
// editor, kinds reached at no host take any text; for a verb an address is refused in every kind
// (the field is stored all the same).
QString hostProblem(ConnectionKind kind, const QString& host, Reader reader = Reader::editor);
// What is wrong with a port number; empty when nothing is.
QString portProblem(std::optional<qint64> port);
// What is wrong with a database name: an address of any kind, which may carry a password, or
// a password written without one ("dbname=acc password=…").
QString databaseProblem(const QString& database);
// What is wrong with a file path: a password in it ("file:///x.db?password=…").
QString pathProblem(const QString& path);
// What is wrong with a credential's user name: an address or a password in it.
QString identityProblem(const QString& identity);
// Whether the text holds a password without an address around it: a login before a host
// ("acc:pw@host") or a password setting ("password=…", "pwd=…").
bool holdsPassword(const QString& text);
// The names of the fields of a connection of this kind that a verb's checks refuse ("host",
// "port", "database", "path"), for stored values that never went through them.
QStringList refusedFields(ConnectionKind kind, const ConnectionFields& fields);

// A verb's refusal of one field: {"ok":false,"error":"<field>: <problem>","field":"<field>"}.
nlohmann::ordered_json fieldRefusal(const char* field, const QString& problem);

// Whether the text holds an address with "://" (of any scheme, readable or not).
bool holdsAddress(const QString& text);

}  // namespace ConnectionFieldChecks
