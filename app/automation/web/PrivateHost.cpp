/*
 * Judges from the text of a host alone, without a name lookup, whether it is private or local, and
 * words the refusal. isPrivateHost evens out the spelling, tests known names, then goes on to the
 * IPv6 or the IPv4 rules. The IPv6 side takes out an embedded IPv4 address and hands it back to
 * isPrivateHost, so one range table serves both families. A public-looking name passes, so whoever
 * resolves it has to test the resulting addresses as well.
 */
#include "automation/web/PrivateHost.h"

#include <arpa/inet.h>

#include <QStringList>

#include <array>

namespace {

// Accepts number characters beyond ASCII, and an empty string too, so callers test for emptiness.
// Such a character later fails in hostOctet, which makes the host private.
bool hostAllNumeric(const QString& s) {
    for (const QChar c : s)
        if (!c.isNumber()) return false;
    return true;
}

// A decimal piece of a dotted IPv4 address: ASCII digits only, 0 to 255.
int hostOctet(const QString& piece) {
    // Three digits at most keep the value at 999 or below, so it cannot overflow; "256" is then
    // turned down by the range test.
    if (piece.isEmpty() || piece.size() > 3) return -1;
    int v = 0;
    for (const QChar c : piece) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return -1;
        v = v * 10 + (c.unicode() - '0');
    }
    return v <= 255 ? v : -1;
}

// The first two octets decide. 172.20 lies within 16 to 31 and is private; 172.32 matches no line,
// and 172 is below 224, so it is public.
bool hostPrivateIPv4(int a, int b) {
    if (a == 0 || a == 10 || a == 127) return true;
    if (a == 100 && b >= 64 && b <= 127) return true;
    if (a == 169 && b == 254) return true;
    if (a == 172 && b >= 16 && b <= 31) return true;
    if (a == 192 && (b == 168 || b == 0)) return true;
    if (a == 198 && (b == 18 || b == 19)) return true;
    // Multicast (224/4), reserved (240/4) and the broadcast address: nothing a public site is.
    return a >= 224;
}

QString hostDotted(const unsigned char* b) {
    return QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
}

// IPv6 forms that carry an IPv4 address: mapped (::ffff:0:0/96), NAT64 (64:ff9b::/96) and 6to4
// (2002::/16). The parser writes "::ffff:127.0.0.1" as "::ffff:7f00:1", which no text rule sees.
bool privateEmbeddedIPv4(const QString& text) {
    std::array<unsigned char, 16> b{};
    if (inet_pton(AF_INET6, text.toLatin1().constData(), b.data()) != 1) return false;
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static constexpr unsigned char nat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    // inet_pton writes the bytes in network order: twelve of prefix, then the four of the IPv4
    // address.
    if (std::equal(mapped, mapped + 12, b.begin()) || std::equal(nat64, nat64 + 12, b.begin()))
        return PrivateHost::isPrivateHost(hostDotted(b.data() + 12));
    // The IPv4 address follows the two prefix bytes: 2002:7f00:1:: holds 7f 00 00 01, which is
    // 127.0.0.1.
    if (b[0] == 0x20 && b[1] == 0x02) return PrivateHost::isPrivateHost(hostDotted(b.data() + 2));
    return false;
}

bool hostPrivateIPv6(const QString& host) {
    QString first;
    // Takes the part before a zone, so "fe80::1%eth0" is judged as "fe80::1".
    for (const QString& piece : host.split(QLatin1Char('%'))) {
        if (!piece.isEmpty()) {
            first = piece;
            break;
        }
    }
    if (first == QLatin1String("::1") || first == QLatin1String("::")) return true;
    const int mapped = first.indexOf(QLatin1String("::ffff:"));
    if (mapped >= 0) {
        const QString rest = first.mid(mapped + 7);
        // A dotted rest is at least seven characters shorter than the host, so the recursion ends.
        // A hexadecimal rest is left to the byte test below.
        if (rest.contains(QLatin1Char('.'))) return PrivateHost::isPrivateHost(rest);
    }
    // The four "fe" prefixes together cover fe80::/10, and "fc" with "fd" cover fc00::/7.
    for (const char* prefix : {"fe8", "fe9", "fea", "feb", "fc", "fd"})
        if (first.startsWith(QLatin1String(prefix))) return true;
    return privateEmbeddedIPv4(first);
}

}  // namespace

namespace PrivateHost {

bool isPrivateHost(const QString& rawHost) {
    QString host = rawHost.trimmed().toLower();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')) && host.size() >= 2)
        host = host.mid(1, host.size() - 2);
    // The root dot names the same host: "LOCALHOST." must match as "localhost".
    if (host.endsWith(QLatin1Char('.'))) host.chop(1);
    if (host.isEmpty() || host == QLatin1String("localhost")) return true;
    for (const char* suffix : {".localhost", ".local", ".internal", ".home.arpa"})
        if (host.endsWith(QLatin1String(suffix))) return true;
    if (host.contains(QLatin1Char(':'))) return hostPrivateIPv6(host);
    // Address parsers may read one number as a whole address: 2130706433 is 127.0.0.1.
    if (hostAllNumeric(host)) return true;
    if (host.startsWith(QLatin1String("0x"))) return true;

    const QStringList pieces = host.split(QLatin1Char('.'));
    for (const QString& piece : pieces) {
        // One piece that is not a number makes the host a name. With a dot, as in example.com, it
        // counts as public; a single label such as printer is local.
        if (piece.isEmpty() || !hostAllNumeric(piece)) return !host.contains(QLatin1Char('.'));
    }
    // Short forms such as 127.1 are read by some parsers as full addresses.
    if (pieces.size() != 4) return true;
    std::array<int, 4> v{};
    for (int i = 0; i < 4; ++i) {
        // A leading zero can mean octal, where 010 is 8, so the address has no single reading.
        if (pieces[i].size() >= 2 && pieces[i].startsWith(QLatin1Char('0'))) return true;
        v[i] = hostOctet(pieces[i]);
        if (v[i] < 0) return true;
    }
    return hostPrivateIPv4(v[0], v[1]);
}

QString privateHostRefusal(const QUrl& url, bool networkClient) {
    // A URL without a host is quoted whole, so the sentence still names what was refused.
    const QString host = url.host().isEmpty() ? url.toString(QUrl::FullyEncoded) : url.host();
    return host + QStringLiteral(" is a private or local address; the hidden web page opens public sites only.") +
           (networkClient ? QStringLiteral(" A client on another machine is always held to that.")
                          : QStringLiteral(" The person can allow local addresses in Settings > Automation."));
}

}  // namespace PrivateHost
