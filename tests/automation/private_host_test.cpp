// Which hosts the hidden web page refuses: every private, local or reserved address, in every
// spelling a URL parser accepts, and nothing public.
#include "automation/web/PrivateHost.h"

#include <gtest/gtest.h>

#include <QUrl>

namespace private_host_test {

TEST(PrivateHost, PrivateAndLocalHostsInEverySpelling) {
    for (const char* host :
         {"", " ", "localhost", "LocalHost.", "printer", "nas.home.arpa", "db.internal", "box.local", "app.localhost",
          "[::1]", "::", "fe80::1%en0", "fd12::3", "::ffff:10.0.0.1", "2130706433", "0x7f000001", "0xdeadbeef.example",
          "010.0.0.1", "10.0.0", "1.2.3.4.5", "256.1.1.1", "127.0.0.1", "100.64.0.1", "169.254.169.254",
          "172.31.255.255", "192.168.0.1", "192.0.2.1", "198.19.0.1", "0.0.0.0",
          // Embedded IPv4 and the ranges no public site uses.
          "::ffff:7f00:1", "[::ffff:10.0.0.1]", "[::ffff:7f00:1]", "64:ff9b::7f00:1", "2002:c0a8:1::", "224.0.0.1",
          "255.255.255.255", "240.0.0.1"}) {
        EXPECT_TRUE(PrivateHost::isPrivateHost(QString::fromUtf8(host))) << host;
    }
}

TEST(PrivateHost, PublicHostsStayPublic) {
    for (const char* host : {"example.com", "8.8.8.8", "100.63.255.255", "100.128.0.1", "172.32.0.1", "192.169.0.1",
                             "198.20.0.1", "2001:db8::1", "::ffff:8.8.8.8", "2001:4860::8888", "::ffff:808:808",
                             "64:ff9b::808:808", "2002:808:808::", "223.255.255.255"}) {
        EXPECT_FALSE(PrivateHost::isPrivateHost(QString::fromUtf8(host))) << host;
    }
}

// What the URL parser makes of a host is what the page checks: every spelling of loopback a
// person or page can write reaches the check as a private host.
TEST(PrivateHost, HostsAsTheUrlParserLeavesThem) {
    for (const char* url : {"http://[::ffff:127.0.0.1]/", "http://127.1/", "http://0x7f.0.0.1/", "http://2130706433/",
                            "http://LOCALHOST./", "http://[0:0:0:0:0:ffff:7f00:1]:8080/"}) {
        const QUrl u(QString::fromUtf8(url));
        EXPECT_TRUE(PrivateHost::isPrivateHost(u.host())) << url << " -> " << u.host().toStdString();
    }
}

TEST(PrivateHost, RefusalNamesTheHostAndWhoMayChangeIt) {
    EXPECT_EQ(PrivateHost::privateHostRefusal(QUrl(QStringLiteral("http://127.0.0.1:3000/x")), false).toStdString(),
              "127.0.0.1 is a private or local address; the hidden web page opens public sites only. The person can "
              "allow local addresses in Settings > Automation.");
    EXPECT_EQ(PrivateHost::privateHostRefusal(QUrl(QStringLiteral("http://localhost:3000/")), true).toStdString(),
              "localhost is a private or local address; the hidden web page opens public sites only. A client on "
              "another machine is always held to that.");
}

}  // namespace private_host_test
