#pragma once

#include <QDateTime>
#include <QString>

class Connection;
class DefaultsSuite;

// Why a "grant.exec" request for the connection cannot be filed, in one sentence; empty when
// nothing stands in the way. Reads the exec list of `suite` and the registered grants table.
QString execGrantProblem(const Connection& connection, const DefaultsSuite& suite, const QDateTime& now);
// The same with the app-group suite and the current time.
QString execGrantProblem(const Connection& connection);
