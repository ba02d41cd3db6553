#pragma once

#include "library/records/ConnectionKind.h"

#include <QString>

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
// What is wrong with a database name: an address of any kind, which may carry a password.
QString databaseProblem(const QString& database);

// A verb's refusal of one field: {"ok":false,"error":"<field>: <problem>","field":"<field>"}.
nlohmann::ordered_json fieldRefusal(const char* field, const QString& problem);

// Whether the text holds an address with "://" (of any scheme, readable or not).
bool holdsAddress(const QString& text);

}  // namespace ConnectionFieldChecks
