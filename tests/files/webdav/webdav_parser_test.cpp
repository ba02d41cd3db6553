// WebDAV building blocks without a server: resource URLs, requests, the PROPFIND bodies, and the
// two tolerant readers of 207 bodies.

#include "files/backends/webdav/WebDAVEngine.h"
#include "files/backends/webdav/WebDAVPaths.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace webdav_parser_test {

namespace {

using namespace WebDAVMultiStatusParser;

// Username and password keep their defaults here, so a test that wants an Authorization header has
// to set them itself. Leaving port empty means the scheme's own port applies.
WebDAVConfig config(const QString& base, bool tls = false, std::optional<int> port = std::nullopt) {
    WebDAVConfig c;
    c.host = QStringLiteral("dav.example.test");
    c.basePath = base;
    c.usesTLS = tls;
    c.port = port;
    return c;
}

// Encodes the URL before comparing, so the tests see the exact percent escapes rather than a
// decoded display form. An absent URL becomes a marker text, which fails a comparison readably
// instead of dereferencing an empty optional.
QString urlOf(const WebDAVConfig& c, const QString& path) {
    const auto url = WebDAVEngine::resourceURL(c, path);
    return url ? QString::fromUtf8(url->toEncoded()) : QStringLiteral("<none>");
}

// The prefix carries its own colon and ns is a whole attribute, so passing both empty gives an
// unprefixed root with no namespace declared at all.
QByteArray multistatus(const QByteArray& responses,
                       const QByteArray& prefix = "D:", const QByteArray& ns = "xmlns:D=\"DAV:\"") {
    return "<?xml version=\"1.0\"?><" + prefix + "multistatus " + ns + ">" + responses + "</" + prefix + "multistatus>";
}

// The status stands after the properties, so a reader meets the values before it learns whether
// they count. Neither href nor props is escaped: callers pass ready-made XML text.
QByteArray response(const QByteArray& href, const QByteArray& props, const QByteArray& status = "HTTP/1.1 200 OK") {
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props + "</D:prop><D:status>" + status +
           "</D:status></D:propstat></D:response>";
}

}  // namespace

TEST(WebDAVRequests, ResourceUrlsAuthorizationAndBodies) {
    EXPECT_EQ(urlOf(config("/"), "/"), "http://dav.example.test/");
    EXPECT_EQ(urlOf(config("/dav"), "/"), "http://dav.example.test/dav");
    EXPECT_EQ(urlOf(config("/dav"), "a b/c"), "http://dav.example.test/dav/a%20b/c");
    // Doubled and trailing slashes disappear before the path is joined to the base, so "//x/"
    // under "/dav" becomes "/dav/x".
    EXPECT_EQ(urlOf(config("/dav"), "//x/"), "http://dav.example.test/dav/x");
    // A port is written only when it differs from the scheme's default: 443 with TLS and 80
    // without vanish, while 80 with TLS must stay or the request would go to 443.
    EXPECT_EQ(urlOf(config("/", true, 443), "a"), "https://dav.example.test/a");
    EXPECT_EQ(urlOf(config("/", false, 80), "a"), "http://dav.example.test/a");
    EXPECT_EQ(urlOf(config("/", true, 80), "a"), "https://dav.example.test:80/a");
    EXPECT_EQ(urlOf(config("/", false, 8080), "a"), "http://dav.example.test:8080/a");
    // Escaping works on UTF-8 bytes: the one accented letter becomes the two escapes %C3%A9, while
    // letters, digits and - _ . ~ pass through unchanged.
    EXPECT_EQ(urlOf(config("/"), QString::fromUtf8("caf\xc3\xa9/A-z_0.9~")),
              "http://dav.example.test/caf%C3%A9/A-z_0.9~");
    // Left bare, the question mark would start a query and the hash a fragment, and the server
    // would see only "/a".
    EXPECT_EQ(urlOf(config("/"), "a?b#c"), "http://dav.example.test/a%3Fb%23c");

    WebDAVConfig noHost = config("/");
    noHost.host.clear();
    const auto refused = WebDAVEngine::makeRequest(noHost, "/", "GET", 5);
    EXPECT_EQ(refused.error, (WebDAVError{"No server", "Enter the WebDAV server address.", {}, {}}));

    WebDAVConfig anonymous = config("/");
    EXPECT_FALSE(WebDAVEngine::makeRequest(anonymous, "/", "GET", 5).value->header("Authorization"));
    WebDAVConfig passwordOnly = config("/");
    // A password alone is enough for the header; the user name before the colon is then empty.
    passwordOnly.password = QStringLiteral("pw");
    EXPECT_EQ(WebDAVEngine::makeRequest(passwordOnly, "/", "GET", 5).value->header("Authorization"),
              "Basic " + QByteArray(":pw").toBase64());
    WebDAVConfig both = config("/");
    both.username = QString::fromUtf8("j\xc3\xb6rg");
    // Basic authentication splits at the first colon, so a colon inside the password needs no
    // escaping.
    both.password = QStringLiteral("p:w");
    EXPECT_EQ(WebDAVEngine::makeRequest(both, "/", "GET", 5).value->header("Authorization"),
              "Basic " + QByteArray("j\xc3\xb6rg:p:w").toBase64());

    // The exact sizes pin the request bodies byte for byte in length, so even a reformatting that
    // changes the whitespace shows up here.
    EXPECT_EQ(propfindListBody.size(), 193);
    EXPECT_EQ(propfindItemBody.size(), 170);
    EXPECT_FALSE(propfindListBody.endsWith('\n'));
    EXPECT_FALSE(propfindItemBody.endsWith('\n'));
}

TEST(WebDAVPaths, HrefsAndNames) {
    EXPECT_EQ(normalizedWebDAVPath("a//b/"), "/a/b");
    EXPECT_EQ(normalizedWebDAVPath("///"), "/");
    // Dot segments are not resolved: a normalized path can still contain "..", and code that must
    // not climb out of a folder has to check for it separately.
    EXPECT_EQ(normalizedWebDAVPath("/a/../b/."), "/a/../b/.");
    EXPECT_EQ(lastWebDAVPathComponent("/"), "/");
    EXPECT_EQ(webDAVPath("http://h:8080/dav/a%20b.txt"), "/dav/a b.txt");
    // A malformed escape leaves the path undecoded instead of failing, so a server that sends a
    // bare percent sign still yields a usable name.
    EXPECT_EQ(webDAVPath("/dav/100%"), "/dav/100%");
    EXPECT_EQ(webDAVPath("/dav/%zz/x"), "/dav/%zz/x");
    EXPECT_EQ(webDAVPath("https://h/dav/Folder/"), "/dav/Folder");
}

TEST(WebDAVEntries, NamesMatchWhateverTheirPrefixOrCase) {
    struct Row {
        const char* name;
        QByteArray body;
    };
    const Row rows[] = {
        {"D:", multistatus("<D:response><D:href>/dav/x</D:href></D:response>")},
        {"d:", multistatus("<d:response><d:href>/dav/x</d:href></d:response>", "d:", "xmlns:d=\"DAV:\"")},
        {"none", multistatus("<response><href>/dav/x</href></response>", "", "")},
        {"capitals", multistatus("<D:RESPONSE><D:HREF>/dav/x</D:HREF></D:RESPONSE>")},
        {"default namespace", multistatus("<response><href>/dav/x</href></response>", "", "xmlns=\"DAV:\"")},
        {"other prefix", multistatus("<lp1:response xmlns:lp1=\"DAV:\"><lp1:href>/dav/x</lp1:href></lp1:response>")},
    };
    for (const Row& r : rows) {
        // Starts as false, so the expectation below holds only if the parser itself reports
        // success.
        bool readable = false;
        const QList<WebDAVEntry> entries = parseEntries(r.body, &readable);
        EXPECT_TRUE(readable) << r.name;
        ASSERT_EQ(entries.size(), 1) << r.name;
        EXPECT_EQ(entries[0].href, "/dav/x") << r.name;
        EXPECT_EQ(entries[0].name, "x") << r.name;
    }
}

TEST(WebDAVEntries, FieldsOfAnEntry) {
    const QByteArray body = multistatus(
        response("/dav/Folder/", "<D:resourcetype/>") +
        response("/dav/Folder",
                 "<D:resourcetype><D:collection/></D:resourcetype><D:getcontentlength>9</D:getcontentlength>") +
        response(" http://h:8080/dav/a%20b.txt\n",
                 "<D:getcontentlength>+5</D:getcontentlength><D:getetag>W/\"e\"</D:getetag>"
                 "<D:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</D:getlastmodified>") +
        response("/dav/100%", "<D:getcontentlength>12x</D:getcontentlength>"
                              "<D:getlastmodified>1994-11-06T08:49:37Z</D:getlastmodified>") +
        response("/dav/empty", "<D:getcontentlength></D:getcontentlength>"
                               "<D:getlastmodified>1994-11-06T08:49:37.5Z</D:getlastmodified>") +
        "<D:response><D:propstat><D:prop><D:getcontentlength>3</D:getcontentlength></D:prop></D:propstat></D:response>" +
        // The failed status first: what follows in that propstat is not taken.
        "<D:response><D:href>/dav/gone</D:href><D:propstat><D:status>HTTP/1.1 404 Not Found</D:status><D:prop>"
        "<D:getcontentlength>77</D:getcontentlength><D:getetag>\"x\"</D:getetag>"
        "<D:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</D:getlastmodified></D:prop></D:propstat></D:response>");
    const QList<WebDAVEntry> e = parseEntries(body);
    // Seven responses give six entries: the one without an href has nothing to name it and is
    // dropped.
    ASSERT_EQ(e.size(), 6);
    // Either sign makes a folder: the first has only the trailing slash, the second only the
    // collection element. A folder's size is -1 even when the server sends a length, here 9.
    EXPECT_TRUE(e[0].isDirectory && e[0].name == "Folder" && e[0].size == -1);
    EXPECT_TRUE(e[1].isDirectory && e[1].name == "Folder" && e[1].size == -1);
    // The href keeps its escapes and its origin and loses only the surrounding whitespace; the
    // decoded form goes into name.
    EXPECT_EQ(e[2].href, "http://h:8080/dav/a%20b.txt");
    EXPECT_EQ(e[2].name, "a b.txt");
    EXPECT_EQ(e[2].size, 5);
    EXPECT_EQ(e[2].entityTag, "W/\"e\"");
    ASSERT_TRUE(e[2].modified && e[3].modified);
    // The HTTP date and the ISO 8601 date name the same instant, so both formats must lead to the
    // same value.
    EXPECT_EQ(*e[2].modified, *e[3].modified);
    EXPECT_EQ(e[2].modified->toSecsSinceEpoch(), 784111777);
    EXPECT_EQ(e[3].name, "100%");
    // For a file, a length that is not wholly a number counts as 0: neither "12x" nor an empty
    // element is read in part or turned into -1.
    EXPECT_EQ(e[3].size, 0);
    EXPECT_EQ(e[4].size, 0);
    EXPECT_FALSE(e[4].modified) << "a fraction gives no date";
    // The failed propstat costs the entry its properties, not its place in the list.
    EXPECT_EQ(e[5].href, "/dav/gone");
    EXPECT_EQ(e[5].size, 0);
    EXPECT_FALSE(e[5].entityTag);
    EXPECT_FALSE(e[5].modified);

    // Cut off: the complete entries stay, and the reader says the body was not whole.
    bool readable = true;
    // The cut falls inside the fourth response's href, so exactly the three responses before it
    // are complete.
    const QList<WebDAVEntry> cut = parseEntries(body.left(body.indexOf("/dav/100%")), &readable);
    EXPECT_EQ(cut.size(), 3);
    EXPECT_FALSE(readable);
    parseEntries("not xml at all", &readable);
    EXPECT_FALSE(readable);
}

TEST(WebDAVFailures, OnlyAResponsesOwnStatusCounts) {
    const auto failed = [](const QByteArray& inner) { return multistatus("<D:response>" + inner + "</D:response>"); };
    EXPECT_EQ(parseFailures(failed("<D:href>/a</D:href><D:status>HTTP/1.1 423 Locked</D:status>")),
              (QList<Failure>{{"/a", "HTTP/1.1 423 Locked"}}));
    // Any answer in the 2xx range would be a success for that member; 204 stands for them here.
    EXPECT_TRUE(parseFailures(failed("<D:href>/a</D:href><D:status>HTTP/1.1 204 No Content</D:status>")).isEmpty());
    // A status that cannot be parsed is counted as a failure, with its text kept as it came.
    EXPECT_EQ(parseFailures(failed("<D:href>/a</D:href><D:status>broken</D:status>")),
              (QList<Failure>{{"/a", "broken"}}));
    // This 404 sits inside a propstat, so it speaks of properties and not of the member itself.
    EXPECT_TRUE(parseFailures(multistatus(response("/a", "", "HTTP/1.1 404 Not Found"))).isEmpty());
    // With two hrefs in one response the later one is reported.
    EXPECT_EQ(
        parseFailures(failed("<D:href>/a</D:href><D:href>/b</D:href><D:status>HTTP/1.1 403 Forbidden</D:status>")),
        (QList<Failure>{{"/b", "HTTP/1.1 403 Forbidden"}}));
    bool readable = true;
    // An empty list alone does not mean success; the caller has to look at readable as well.
    EXPECT_TRUE(parseFailures("", &readable).isEmpty());
    EXPECT_FALSE(readable);
}

}  // namespace webdav_parser_test
