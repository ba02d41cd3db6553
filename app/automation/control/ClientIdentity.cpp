/*
 * Turns a process id into the program a person would recognise as the caller. resolve reads one
 * process through identityReadProcess and, while the result is the app's own tool or a launcher,
 * moves on to the parent and reads that in the same way. The path is cleaned once, at reading, and
 * the display name, the launcher test, the own-tool test and the approval key all work from that
 * cleaned text. Nothing is kept between calls but the constant name table and pattern in
 * isLauncherName.
 */
#include "automation/control/ClientIdentity.h"

#include "automation/endpoints/CommandLineTool.h"
#include "automation/control/ProcessInfo.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QStringDecoder>

namespace {

bool identityIsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

bool identityIsVersionName(const QString& name) {
    // Without a dot a purely numeric file name is an ordinary name: "2.0.14" counts as a version,
    // "7" does not.
    if (!name.contains(QLatin1Char('.'))) return false;
    for (QChar c : name)
        if (c != QLatin1Char('.') && !c.isDigit()) return false;
    return true;
}

// One process read as itself: the start tick before and after the reads must agree, so an id
// that was reused in between is never taken for the program that connected.
struct IdentityRead {
    ClientIdentity identity;
    std::optional<pid_t> parent;
};

std::optional<IdentityRead> identityReadProcess(pid_t pid) {
    const std::optional<QByteArray> before = ProcessInfo::statLine(pid);
    if (!before) return std::nullopt;
    const std::optional<unsigned long long> startBefore = ProcessInfo::startTicksFromStat(*before);
    const std::optional<QByteArray> exe = ProcessInfo::executableBytes(pid);
    const std::optional<QByteArray> after = ProcessInfo::statLine(pid);
    if (!exe || !after || !startBefore) return std::nullopt;
    // startBefore holds a value by now, so a second stat line without a readable start tick
    // compares unequal and ends here too.
    if (ProcessInfo::startTicksFromStat(*after) != startBefore) return std::nullopt;
    // The file was replaced or removed since the process started: its path names another program.
    if (exe->endsWith(" (deleted)")) return std::nullopt;

    QStringDecoder decode(QStringDecoder::Utf8);
    IdentityRead read;
    read.identity.pid = pid;
    read.identity.path = ClientIdentity::withoutControls(QString(decode(*exe)));
    read.identity.name = ClientIdentity::displayName(read.identity.path);
    // Taken from the later stat line, so a process adopted during the reads reports its new
    // parent.
    read.parent = ProcessInfo::parentFromStat(*after);
    return read;
}

QString identityToolPath() {
    const std::optional<QString> tool = CommandLineTool::toolURL();
    if (!tool) return {};
    // canonicalFilePath resolves symbolic links and gives an empty string for a file that does not
    // exist, so an unknown tool and a missing one look the same to isOwnTool.
    return QFileInfo(*tool).canonicalFilePath();
}

}  // namespace

QString ClientIdentity::approvalKey() const { return QStringLiteral("path:") + path; }

QString ClientIdentity::signerDescription() const { return QStringLiteral("Not signed; identified by its path only"); }

bool ClientIdentity::isLauncherName(const QString& fileName) {
    static const QStringList names{
        // shells
        QStringLiteral("sh"),
        QStringLiteral("bash"),
        QStringLiteral("dash"),
        QStringLiteral("zsh"),
        QStringLiteral("ksh"),
        QStringLiteral("mksh"),
        QStringLiteral("ash"),
        QStringLiteral("fish"),
        QStringLiteral("csh"),
        QStringLiteral("tcsh"),
        QStringLiteral("busybox"),
        QStringLiteral("rbash"),
        // launchers
        QStringLiteral("env"),
        QStringLiteral("timeout"),
        QStringLiteral("nohup"),
        QStringLiteral("xargs"),
        QStringLiteral("nice"),
        QStringLiteral("ionice"),
        QStringLiteral("setsid"),
        QStringLiteral("stdbuf"),
        QStringLiteral("chrt"),
        QStringLiteral("taskset"),
        QStringLiteral("flock"),
        QStringLiteral("time"),
        QStringLiteral("script"),
        QStringLiteral("watch"),
        QStringLiteral("unbuffer"),
        QStringLiteral("expect"),
        QStringLiteral("run-parts"),
        QStringLiteral("find"),
        QStringLiteral("parallel"),
        // interpreters
        QStringLiteral("perl"),
        QStringLiteral("ruby"),
        QStringLiteral("node"),
        QStringLiteral("nodejs"),
        QStringLiteral("php"),
        QStringLiteral("lua"),
        QStringLiteral("tclsh"),
        QStringLiteral("wish"),
        QStringLiteral("awk"),
        QStringLiteral("gawk"),
        QStringLiteral("mawk"),
        QStringLiteral("Rscript"),
    };
    if (names.contains(fileName)) return true;
    // python, python3, python3.11, pypy3 and the like.
    static const QRegularExpression versioned(QStringLiteral("^(python|pypy|perl|ruby|lua|php|node)[0-9.]*$"));
    // The pattern is anchored at both ends and allows only digits and dots after the name:
    // "python3.11" matches, "python-config" does not.
    return versioned.match(fileName).hasMatch();
}

// Goes by the file name in the path, not by the name field, which may hold a folder's name when
// the file is named by its version.
bool ClientIdentity::isLauncher() const { return isLauncherName(QFileInfo(path).fileName()); }

bool ClientIdentity::isOwnTool() const {
    const QString tool = identityToolPath();
    // The emptiness test keeps a tool that was not found from matching an identity whose path is
    // empty.
    return !tool.isEmpty() && tool == path;
}

QString ClientIdentity::withoutControls(const QString& text) {
    QString out;
    out.reserve(text.size());
    // Walks code points, not UTF-16 units, so a character outside the basic plane is copied whole
    // and not split into surrogates.
    for (char32_t c : text.toUcs4()) {
        if (identityIsControl(c))
            out.append(QChar(0xFFFD));
        else
            out.append(QString::fromUcs4(&c, 1));
    }
    return out;
}

QString ClientIdentity::displayName(const QString& path) {
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) return path;
    const QString file = parts.last();
    if (!identityIsVersionName(file)) return file;
    // Starts at the folder that holds the file: "/opt/tool/versions/2.0.14" skips "versions" and
    // gives "tool". When no other folder is left, the version itself is the name.
    for (qsizetype i = parts.size() - 2; i >= 0; --i)
        if (parts[i] != QLatin1String("versions")) return parts[i];
    return file;
}

bool ClientIdentity::startingProgramGone(pid_t parent, const QString& parentExecutable) {
    // Decided before the path is looked at, so a caller may pass an empty path with such an id.
    if (parent < 2) return true;
    const QString name = QFileInfo(parentExecutable).fileName();
    return name == QLatin1String("systemd") || name == QLatin1String("init");
}

std::optional<ClientIdentity> ClientIdentity::resolve(pid_t pid) {
    std::optional<IdentityRead> current = identityReadProcess(pid);
    if (!current) return std::nullopt;
    // Each pass replaces current with its parent, so the conditions judge the newest identity.
    // When the steps run out, the identity reached is returned even if it is still a launcher.
    for (int step = 0; step < launcherSteps && (current->identity.isOwnTool() || current->identity.isLauncher());
         ++step) {
        if (!current->parent) break;
        const pid_t parent = *current->parent;
        // The parent's path is read only to judge it; a parent that cannot be read leaves the
        // tool's own identity.
        const std::optional<QString> parentPath = parent < 2 ? std::nullopt : ProcessInfo::executablePath(parent);
        // An unreadable parent is passed as an empty path, which matches neither name, and the
        // next test stops the walk for it. Either way the current identity stands, and the service
        // manager that adopted the process is not named in its place.
        if (startingProgramGone(parent, parentPath.value_or(QString()))) break;
        if (!parentPath) break;
        std::optional<IdentityRead> next = identityReadProcess(parent);
        // The parent changed or lost its file while it was read: nobody can be named.
        if (!next) return std::nullopt;
        current = std::move(next);
    }
    return current->identity;
}
