// The Help menu's addresses: which base addresses count, the links below one, the support mail
// and the issue tracker's forms as the tracker reads them back.

#include "shell/HelpLinks.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

namespace help_links_test {

using QueryItems = QList<QPair<QString, QString>>;

TEST(HelpLinks, OnlyAWebBaseAddressCounts) {
    // The value arrives with a space before it and a space and a newline after it. The exact
    // strings expected below hold only if that whitespace is dropped before the URL is built.
    const auto base = HelpLinks::supportBaseURL(QStringLiteral(" https://help.example.test \n"));
    ASSERT_TRUE(base);
    EXPECT_EQ(HelpLinks::below(*base, QStringLiteral("docs")).toString(),
              QStringLiteral("https://help.example.test/docs"));
    EXPECT_EQ(HelpLinks::below(*base, QStringLiteral("releasenotes")).toString(),
              QStringLiteral("https://help.example.test/releasenotes"));
    EXPECT_EQ(HelpLinks::below(*base, QStringLiteral("privacy")).toString(),
              QStringLiteral("https://help.example.test/privacy"));
    // A base with a path keeps it, with one slash before the component.
    const auto nested = HelpLinks::supportBaseURL(QStringLiteral("HTTPS://help.example.test/orvel/"));
    ASSERT_TRUE(nested);
    // The scheme was passed in capitals, yet the result reads "https", so the check for a web
    // address has to ignore case.
    EXPECT_EQ(HelpLinks::below(*nested, QStringLiteral("docs")).toString(),
              QStringLiteral("https://help.example.test/orvel/docs"));
    EXPECT_TRUE(HelpLinks::supportBaseURL(QStringLiteral("http://help.example.test")));

    // These cover foreign schemes, blank text, the placeholder host with and without a path, text
    // that does not parse and a host without a scheme. Streaming the entry names the one that
    // fails.
    for (const char* bad :
         {"ftp://x", "", "  \n", "https://support.orvel.invalid", "https://support.orvel.invalid/help", "::bad",
          "help.example.test", "javascript:alert(1)", "file:///etc/passwd"})
        EXPECT_FALSE(HelpLinks::supportBaseURL(QString::fromLatin1(bad))) << bad;
    // The unconfigured build carries the placeholder, so its web items stay hidden.
    EXPECT_FALSE(HelpLinks::supportBaseURL());
}

TEST(HelpLinks, SupportMailCarriesVersionBuildSystemAndChannel) {
    // The "&" in the system name is the edge case: left unescaped in the query, it would end the
    // body after "Debian 12 ".
    const QUrl url = HelpLinks::supportEmailURL(
        {QStringLiteral("1.2.0"), QStringLiteral("?"), QStringLiteral("Debian 12 & co")}, QStringLiteral("Website"));
    EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(url.path(), HelpLinks::supportEmail());
    const QUrlQuery query(url);
    // Comparing the complete decoded list pins the order of the items too, and fails on an extra
    // one. The body begins with two newlines, which leave room above the separator.
    EXPECT_EQ(query.queryItems(QUrl::FullyDecoded),
              (QueryItems{{"subject", "Orvel 1.2.0 support"},
                          {"body", "\n\n---\nOrvel 1.2.0 (?)\nDebian 12 & co\nChannel: Website"}}));
}

TEST(HelpLinks, IssueFormsNameTheirTemplateVersionAndSystem) {
    // An unescaped "#" would start the fragment and cut the system name to "Debian GNU/Linux 12 ",
    // and an unescaped "&" would split it into two items.
    const HelpLinks::Build b{QStringLiteral("1.2.0"), QStringLiteral("?"),
                             QStringLiteral("Debian GNU/Linux 12 #1=a&b")};
    const QUrl bug = HelpLinks::issueFormURL(HelpLinks::Form::bugReport, b);
    EXPECT_EQ(bug.adjusted(QUrl::RemoveQuery).toString(), HelpLinks::repositoryURL() + QStringLiteral("/issues/new"));
    EXPECT_EQ(QUrlQuery(bug).queryItems(QUrl::FullyDecoded),
              (QueryItems{
                  {"template", "bug_report.yml"}, {"version", "1.2.0 (?)"}, {"macos", "Debian GNU/Linux 12 #1=a&b"}}));
    EXPECT_TRUE(bug.fragment().isEmpty());
    const QUrl feature = HelpLinks::issueFormURL(HelpLinks::Form::featureRequest, b);
    // The same build goes in, but the feature form carries no system item.
    EXPECT_EQ(QUrlQuery(feature).queryItems(QUrl::FullyDecoded),
              (QueryItems{{"template", "feature_request.yml"}, {"version", "1.2.0 (?)"}}));
}

TEST(HelpLinks, ChannelFollowsTheCrashReportsRule) {
    // The channel is read from the environment at the time of the call, so one process can check
    // both answers. The variable is removed again at the end because later tests share the
    // environment.
    qunsetenv("APP_SANDBOX_CONTAINER_ID");
    EXPECT_EQ(HelpLinks::distributionChannel(), QStringLiteral("Website"));
    qputenv("APP_SANDBOX_CONTAINER_ID", "box");
    EXPECT_EQ(HelpLinks::distributionChannel(), QStringLiteral("App Store"));
    qunsetenv("APP_SANDBOX_CONTAINER_ID");
    // The build's own values: the project version, "?" without a build number.
    EXPECT_FALSE(HelpLinks::version().isEmpty());
    EXPECT_EQ(HelpLinks::build(), QStringLiteral("?"));
}

}  // namespace help_links_test
