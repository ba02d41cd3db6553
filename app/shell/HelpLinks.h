#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The Help menu's addresses: the support site below one configured base address, the support
// mail and the issue tracker's forms. Builds links only; opening them is the menu's job.
namespace HelpLinks {

// The host an unconfigured build carries in its base address; such a base counts as none.
inline constexpr const char* placeholderHost = "support.orvel.invalid";

// The build's configured values (from the build settings).
QString version();            // "?" when unset
QString build();              // "?" when unset
QString configuredBaseURL();  // untrimmed, as configured
QString supportEmail();
QString repositoryURL();
QString makerURL();  // given to the About window
// As configured, empty when unset: the about window shows them verbatim.
QString appName();
QString configuredVersion();
QString configuredBuild();
QString copyright();

// The trimmed base as an http or https address; none when empty, the placeholder, unparsable
// or of another scheme.
std::optional<QUrl> supportBaseURL(const QString& configured);
std::optional<QUrl> supportBaseURL();

// The base with one path component appended ("docs", "releasenotes", "privacy").
QUrl below(const QUrl& base, const QString& component);

// "Setapp", "App Store" or "Website", by the crash reports' channel rule.
QString distributionChannel();

// The system line of the mail body and the tracker form.
QString systemText();

struct Build {
    QString version;
    QString build;
    QString system;
};
Build runningBuild();

// mailto: the support address with "subject" and "body".
QUrl supportEmailURL(const Build& b, const QString& channel);

enum class Form { bugReport, featureRequest };
// <repository>/issues/new with "template", "version" and, for a bug report, "macos" (the form's
// own field name; it carries the system line).
QUrl issueFormURL(Form form, const Build& b);

}  // namespace HelpLinks
