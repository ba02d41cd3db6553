#pragma once

#include <QString>
#include <QUrl>

// Which hosts the hidden web page may not open: loopback, private ranges, link-local, local
// names, and every spelling of them an address parser accepts.
namespace PrivateHost {

// True for a private or local host: a name such as localhost or printer, or an address in a
// private, loopback, link-local, shared, benchmark, multicast or reserved range, also when it is
// embedded in an IPv6 address (mapped, NAT64, 6to4) or written as one number or in hexadecimal.
bool isPrivateHost(const QString& host);

// The sentence a client is refused with for a URL whose host is private.
QString privateHostRefusal(const QUrl& url, bool networkClient);

}  // namespace PrivateHost
