/*
 * Condenses the standard error of a failed svn run into one message and one code. fromRun cuts the
 * text into lines, strips svn's prefixes and gathers codes and distinct sentences apart from each
 * other. svnAdvice then looks at both for a hint the person can act on. The hint goes in front
 * with svn's own words in parentheses, and a run that wrote nothing is described by its exit
 * status.
 */
#include "scm/SVNError.h"

#include <QSet>
#include <QStringList>

#include <algorithm>

namespace {

// A "\r\n" counts as two breaks; the empty line this leaves between them is dropped by fromRun.
bool svnIsBreak(QChar c) {
    switch (c.unicode()) {
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

QString svnTrimmedBlanks(const QString& line) {
    qsizetype start = 0, end = line.size();
    while (start < end && (line[start] == u' ' || line[start] == u'\t')) ++start;
    while (end > start && (line[end - 1] == u' ' || line[end - 1] == u'\t')) --end;
    return line.mid(start, end - start);
}

// "E155007: …" or "W155010: …": a letter, six digits and ": ", with something after it.
bool svnStartsWithCode(const QString& line) {
    // Ten characters are the shortest match, as in "E155007: x", and the check also keeps the
    // fixed positions read below inside the line.
    if (line.size() < 10 || (line[0] != u'W' && line[0] != u'E')) return false;
    for (int i = 1; i <= 6; ++i)
        if (line[i] < u'0' || line[i] > u'9') return false;
    return line[7] == u':' && line[8] == u' ';
}

const QString& svnSignInAdvice() { return SVNError::signInAdvice(); }

// The first matching rule wins, so the order decides when a run reports several codes. Codes are
// compared with their letter: the warning W155007 does not match E155007. The phrases catch
// failures that svn words in text without one of the listed codes.
std::optional<QString> svnAdvice(const QStringList& codes, const QString& summary) {
    const auto hasCode = [&](std::initializer_list<const char*> wanted) {
        return std::any_of(wanted.begin(), wanted.end(),
                           [&](const char* c) { return codes.contains(QLatin1String(c)); });
    };
    const auto says = [&](const char* phrase) { return summary.contains(QLatin1String(phrase), Qt::CaseInsensitive); };
    if (hasCode({"E215004", "E170001", "E175013"}) || says("authentication failed") || says("authorization failed"))
        return svnSignInAdvice();
    if (hasCode({"E155011", "E160028", "E160024", "E170004"}) || says("out of date"))
        return QStringLiteral("Your working copy is out of date. Update, then commit again.");
    if (hasCode({"E155015"}) || says("remains in conflict"))
        return QStringLiteral("A file is still in conflict. Resolve it, then try again.");
    if (hasCode({"E155004", "E155037", "E200033"}))
        return QStringLiteral(
            "The working copy is locked, usually by an svn command that was interrupted. Run svn cleanup in it, then try "
            "again.");
    if (hasCode({"E155007"})) return QStringLiteral("This folder is not a Subversion working copy.");
    if (hasCode({"E155036"}))
        return QStringLiteral(
            "This working copy was made by an older Subversion. Run svn upgrade in it, then try again.");
    if (hasCode({"E155021"}))
        return QStringLiteral(
            "This working copy was made by a newer Subversion than the svn Orvel found. Update svn (sudo apt install "
            "--only-upgrade subversion).");
    if (hasCode({"E170013", "E670008", "E175002"}))
        return QStringLiteral("Subversion could not reach the repository server.");
    return std::nullopt;
}

}  // namespace

const QString& SVNError::signInAdvice() {
    // Static because callers get a reference to it.
    static const QString text = QStringLiteral(
        "Subversion could not sign in to this repository. Attach a username and password credential to the connection, or "
        "sign in once with svn in a terminal so it remembers you.");
    return text;
}

SVNError SVNError::fromRun(const QString& stderr, int status) {
    QStringList codes, messages;
    QSet<QString> seen;
    qsizetype start = 0;
    // Goes one step past the end, so a last line without a line break is closed and read like the
    // others.
    for (qsizetype i = 0; i <= stderr.size(); ++i) {
        if (i < stderr.size() && !svnIsBreak(stderr[i])) continue;
        QString line = svnTrimmedBlanks(stderr.mid(start, i - start));
        start = i + 1;
        // The prefixes are removed in the order svn writes them: "svn: warning: W155010: text"
        // loses "svn: ", then "warning: ", and what remains starts with the code.
        if (line.startsWith(QLatin1String("svn: "))) line.remove(0, 5);
        if (line.startsWith(QLatin1String("warning: "))) line.remove(0, 9);
        if (svnStartsWithCode(line)) {
            // Seven characters are the code itself; the nine removed next include the colon and
            // the space.
            codes << line.left(7);
            line.remove(0, 9);
        }
        // A set, so a megabyte of repeated lines costs no more than reading them.
        if (!line.isEmpty() && !seen.contains(line)) {
            seen.insert(line);
            messages << line;
        }
    }
    const QString summary = messages.join(u' ');
    std::optional<QString> code;
    // An error code goes ahead of a warning even when it comes later: W155010 followed by E200009
    // reports E200009. With warnings alone, the first one is used.
    const auto firstE = std::find_if(codes.begin(), codes.end(), [](const QString& c) { return c.startsWith(u'E'); });
    if (firstE != codes.end())
        code = *firstE;
    else if (!codes.isEmpty())
        code = codes.first();

    const std::optional<QString> advice = svnAdvice(codes, summary);
    QString message;
    if (!summary.isEmpty() && advice)
        message = *advice + QStringLiteral(" (") + summary + u')';
    else if (!summary.isEmpty())
        message = summary;
    else if (advice)
        message = *advice;
    else
        message = QStringLiteral("svn exited with status %1.").arg(status);
    return {message, code};
}
