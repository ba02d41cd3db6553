#pragma once

#include <QString>

// Drops the login part of every URL in a text: "scheme://user[:password]@host" becomes
// "scheme://host". Failure texts from back ends may quote the URL they opened, and those texts
// end up in the activity feed, in job errors and in logs, where a password must never land.
QString redactUrlUserinfo(const QString& text);
