/*
 * Finds the commit author by reading up to three git configuration files in order of precedence.
 * The one-argument load picks the home and XDG folders, from a test override if one is set, and
 * passes them to the three-argument load, which reads the files and has parseUser extract the user
 * section. Name and e-mail are filled independently, so they may come from different files. The
 * override is shared state behind a mutex, because load runs on worker threads.
 */
#include "scm/GitIdentity.h"
#include "scm/GitIdentityTesting.h"

#include "common/SafeFile.h"

#include "common/HomePaths.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace {

constexpr qint64 kMaxConfigBytes = 1024 * 1024;

// Guards g_home, which setHome may replace while another thread is in load.
std::mutex g_homeMutex;
std::optional<GitIdentityTesting::Home> g_home;

QStringView trimmedSpaceTab(QStringView s) {
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && (s[b] == u' ' || s[b] == u'\t')) ++b;
    while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t')) --e;
    return s.sliced(b, e - b);
}

// A configuration file's text. Only a regular file of at most 1 MiB in valid UTF-8: a FIFO or
// device planted in its place would block the read for ever, a huge one fill the memory.
std::optional<QString> readConfig(const QString& path) {
    // A link to the file is followed: configuration is often kept elsewhere and linked in.
    return SafeFile::readUtf8(path, kMaxConfigBytes, SafeFile::Links::follow);
}

}  // namespace

std::pair<std::optional<QString>, std::optional<QString>> GitIdentity::parseUser(const QString& text) {
    // Splitting at single characters makes "\r\n" yield an extra empty line, which the loop skips.
    static const QRegularExpression lineBreak(QStringLiteral("[\\n\\r\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
    std::optional<QString> name;
    std::optional<QString> email;
    bool inUser = false;
    for (const QString& raw : text.split(lineBreak)) {
        const QStringView line = trimmedSpaceTab(raw);
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';')) continue;
        if (line.startsWith(u'[')) {
            QStringView section = line.sliced(1);
            // Without a closing bracket the rest of the line is the section name. A section with a
            // subsection, such as [user "x"], keeps the quoted part and so doesn't match "user".
            const qsizetype close = section.indexOf(u']');
            if (close >= 0) section = section.first(close);
            inUser = trimmedSpaceTab(section).toString().toLower() == QLatin1String("user");
            continue;
        }
        if (!inUser) continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) continue;
        const QString key = trimmedSpaceTab(line.first(eq)).toString().toLower();
        QStringView value = trimmedSpaceTab(line.sliced(eq + 1));
        // An unquoted value ends at the first # or ;, so `Ann # work` gives "Ann". A value that
        // opens with a quote is not cut, as those characters may belong to it.
        if (!value.startsWith(u'"')) {
            qsizetype cut = -1;
            for (qsizetype i = 0; i < value.size() && cut < 0; ++i)
                if (value[i] == u'#' || value[i] == u';') cut = i;
            if (cut >= 0) value = trimmedSpaceTab(value.first(cut));
        }
        // The size check matters for a lone quote, which both starts and ends with one and would
        // give a length of -1.
        if (value.size() > 1 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.sliced(1, value.size() - 2);
        // A later assignment overwrites an earlier one, so the last value in the file wins.
        if (key == QLatin1String("name"))
            name = value.toString();
        else if (key == QLatin1String("email"))
            email = value.toString();
    }
    return {name, email};
}

void GitIdentityTesting::setHome(const std::optional<Home>& home) {
    std::lock_guard hold(g_homeMutex);
    g_home = home;
}

std::optional<GitIdentity> GitIdentity::load(const QString& repository) {
    {
        // The lock is held through the whole overridden search. That can't deadlock, because the
        // three-argument load doesn't take this mutex.
        std::lock_guard hold(g_homeMutex);
        if (g_home) return load(repository, g_home->home, g_home->xdgConfigHome);
    }
    const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
    const bool hasXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    return load(repository, realHomeFolder(), hasXdg ? std::optional<QString>(QFile::decodeName(xdg)) : std::nullopt);
}

std::optional<GitIdentity> GitIdentity::load(const QString& repository, const QString& home,
                                             const std::optional<QString>& xdgConfigHome) {
    // An empty XDG value counts as unset: taken as a path it would name /git/config.
    const QString xdgBase =
        xdgConfigHome && !xdgConfigHome->isEmpty() ? *xdgConfigHome : home + QStringLiteral("/.config");
    const std::pair<QString, QString> candidates[] = {
        {repository + QStringLiteral("/.git/config"), QStringLiteral("this repository")},
        {home + QStringLiteral("/.gitconfig"), QStringLiteral("~/.gitconfig")},
        {xdgBase + QStringLiteral("/git/config"), QStringLiteral("~/.config/git/config")},
    };
    std::optional<QString> name;
    std::optional<QString> email;
    QString source;
    // The first file that has a field supplies it, and later files fill only what is still
    // missing. With a name in .git/config and an e-mail in ~/.gitconfig, both are used and the
    // source reads "this repository", the first file that gave something.
    for (const auto& [file, label] : candidates) {
        const std::optional<QString> text = readConfig(file);
        if (!text) continue;
        const auto [fileName, fileEmail] = parseUser(*text);
        bool took = false;
        if (!name && fileName) {
            name = fileName;
            took = true;
        }
        if (!email && fileEmail) {
            email = fileEmail;
            took = true;
        }
        if (took && source.isEmpty()) source = label;
        // Stops once both are known, so files of lower precedence aren't opened needlessly.
        if (name && email) break;
    }
    // Half an identity counts as none. The test is for presence, so a key with an empty value
    // passes here and is left for isComplete to reject.
    if (!name || !email) return std::nullopt;
    return GitIdentity{*name, *email, source};
}
