#include "workspace/scan/WorkspaceScanEngine.h"

#include "common/SafeFile.h"
#include "workspace/scan/CredentialScanner.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringDecoder>
#include <QUrl>

#include <chrono>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WorkspaceScanEngine {

namespace {

QStringList latin1List(std::initializer_list<const char*> words) {
    QStringList out;
    for (const char* w : words) out << QString::fromLatin1(w);
    return out;
}

bool containsAny(const QString& text, const QStringList& words) {
    for (const QString& w : words)
        if (text.contains(w)) return true;
    return false;
}

}  // namespace

const QSet<QString>& skippedDirectoryNames() {
    static const QSet<QString> set = [] {
        const QStringList names =
            latin1List({"node_modules", ".git",    ".svn", "vendor",        "Pods",       "Carthage",    "DerivedData",
                        ".build",       "build",   "dist", ".next",         "target",     "__pycache__", ".venv",
                        "venv",         ".gradle", "bin",  "obj",           ".idea",      ".vs",         ".terraform",
                        "coverage",     ".cache",  "tmp",  "site-packages", "virtualenv", ".tox"});
        return QSet<QString>(names.begin(), names.end());
    }();
    return set;
}

const QStringList& keyStoreExtensions() {
    static const QStringList list =
        latin1List({"jks", "keystore", "p12", "pfx", "p8", "pem", "key", "mobileprovision", "provisionprofile"});
    return list;
}

const QStringList& configExtensions() {
    static const QStringList list =
        latin1List({"env", "yml", "yaml", "json", "toml", "ini", "conf", "cfg", "properties"});
    return list;
}

const QStringList& ignoredConfigFileNames() {
    static const QStringList list =
        latin1List({"package.json", "package-lock.json", "tsconfig.json", "jsconfig.json", "composer.json",
                    "composer.lock", "manifest.json", "angular.json", "app.json"});
    return list;
}

const QStringList& publicMaterialWords() {
    static const QStringList list =
        latin1List({"cacert", "ca-bundle", "ca_bundle", "cabundle", "ca-cert", "ca_cert", "chain", "fullchain",
                    "public", "-pub.", "_pub.", ".pub.", "trust", "-cert.", "certificate"});
    return list;
}

const QStringList& exampleWords() {
    static const QStringList list = latin1List({"example", "sample", "template", "dist", "defaults", "tpl", "tmpl"});
    return list;
}

const QStringList& configWords() {
    static const QStringList list =
        latin1List({"config", "settings", "secret", "credential", "connection", "conn", "database", "auth", "env"});
    return list;
}

QString relativePath(const QString& path, const QString& root) {
    if (!path.startsWith(root)) return path.mid(path.lastIndexOf(u'/') + 1);
    QString rest = path.mid(root.size());
    if (rest.startsWith(u'/')) rest.remove(0, 1);
    return rest;
}

bool isConfigLikeFile(const QString& name, const QString& relative) {
    const QString lowered = ScanText::lower(name);
    if (ignoredConfigFileNames().contains(lowered)) return false;
    if (lowered == QLatin1String(".env") || lowered.startsWith(QLatin1String(".env.")))
        return !containsAny(lowered, exampleWords());
    const QString word = ScanText::typeWord(name);
    if (word.isEmpty() || !configExtensions().contains(word)) return false;
    const QString path = ScanText::lower(relative);
    return containsAny(lowered, configWords()) || path.contains(QLatin1String("/config/")) ||
           path.startsWith(QLatin1String("config/"));
}

QList<ScanFinding> deduplicate(const QList<ScanFinding>& findings) {
    QList<ScanFinding> out;
    QHash<QString, qsizetype> at;
    for (const ScanFinding& f : findings) {
        const QString key = f.dedupKey();
        const auto found = at.constFind(key);
        if (found == at.cend()) {
            at.insert(key, out.size());
            out.append(f);
            continue;
        }
        ScanFinding& kept = out[*found];
        const bool keptHasSecret = kept.secretValue && !kept.secretValue->isEmpty();
        const bool laterHasSecret = f.secretValue && !f.secretValue->isEmpty();
        if (!keptHasSecret && laterHasSecret) kept = f;
    }
    return out;
}

std::optional<QString> branchOfHead(const QString& headText) {
    static const QString marker = QStringLiteral("refs/heads/");
    const qsizetype at = headText.indexOf(marker);
    if (at < 0) return std::nullopt;
    return headText.mid(at + marker.size()).trimmed();
}

ScanFinding gitFinding(const QString& name, const QString& relative, const QString& absolute, const QString& subtitle) {
    ScanFinding f;
    f.kind = ScanFindingKind::gitRepository;
    f.title = name;
    f.subtitle = subtitle;
    f.source = relative.isEmpty() ? name : relative;
    f.connectionKind = ConnectionKind::gitRepository;
    f.fields.path = absolute;
    f.selectedByDefault = true;
    return f;
}

ScanFinding svnFinding(const QString& name, const QString& relative, const QString& absolute) {
    ScanFinding f;
    f.kind = ScanFindingKind::svnWorkingCopy;
    f.title = name;
    f.subtitle = QStringLiteral("Subversion working copy");
    f.source = relative.isEmpty() ? name : relative;
    f.connectionKind = ConnectionKind::svnWorkingCopy;
    f.fields.path = absolute;
    f.selectedByDefault = true;
    return f;
}

namespace {

// The text after a name's last dot, lower-cased; none for a name without one or a hidden name
// with no further dot (".pem").
QString pathExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.size() - 1) return {};
    return ScanText::lower(name.mid(dot + 1));
}

QString keyStoreLabel(const QString& extension) {
    if (extension == QLatin1String("jks") || extension == QLatin1String("keystore"))
        return QStringLiteral("Signing keystore");
    if (extension == QLatin1String("p12") || extension == QLatin1String("pfx"))
        return QStringLiteral("PKCS#12 certificate");
    if (extension == QLatin1String("p8")) return QStringLiteral("Private key (.p8)");
    if (extension == QLatin1String("pem") || extension == QLatin1String("key"))
        return QStringLiteral("Key / certificate");
    if (extension == QLatin1String("mobileprovision") || extension == QLatin1String("provisionprofile"))
        return QStringLiteral("Provisioning profile");
    return QStringLiteral("Credential file");
}

}  // namespace

ScanFinding keyStoreFinding(const QString& name, const QString& relative, const QString& absolute) {
    const QString extension = pathExtension(name);
    QString stem = extension.isEmpty() ? name : name.left(name.lastIndexOf(u'.'));
    stem = ScanText::upper(stem);
    for (QChar& c : stem)
        if (!c.isLetter() && !c.isDigit()) c = u'_';
    ScanFinding f;
    f.kind = ScanFindingKind::secret;
    f.title = name;
    f.subtitle = keyStoreLabel(extension) + QStringLiteral(" · path recorded");
    f.source = relative;
    f.secretValue = absolute;
    f.service = QStringLiteral("file");
    f.envVar = stem;
    f.selectedByDefault = false;
    return f;
}

namespace {

std::optional<QString> decodeStrict(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// Reads a regular file named in an open folder, at most maxBytes: a FIFO, socket or device is
// never opened for reading (no wait), a link never followed, a file that holds more is passed
// over.
std::optional<QString> readText(int folderFd, const QByteArray& name, qint64 maxBytes) {
    const SafeFile::Opened file = SafeFile::openAt(folderFd, name, {SafeFile::Links::refuse, maxBytes, false});
    if (!file.isOpen()) return std::nullopt;
    const SafeFile::Read read = SafeFile::readRest(file, maxBytes);
    if (!read.ok()) return std::nullopt;
    return decodeStrict(read.bytes);
}

int openFolderAt(int folderFd, const QByteArray& name) {
    return ::openat(folderFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

bool entryExists(int folderFd, const char* name) {
    struct stat info {};
    return ::fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

struct Entry {
    QByteArray bytes;
    QString name;
    bool statted = false;
    struct stat info {};
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

class Walk {
public:
    Walk(const QString& root, const CancelTest& cancelled, const ProgressHandler& progress)
        : root_(root), cancelTest_(cancelled), progress_(progress) {}

    void folder(int fd, const QString& absolute, const QString& relative, const QString& name, int depth,
                bool insideRepository);
    void report(const QString& directory) {
        if (progress_) progress_(Progress{directory, result_.filesRead, int(result_.findings.size())});
    }
    Result& result() { return result_; }

private:
    // Kept up to maxFindings; one more marks the scan truncated.
    void add(ScanFinding finding) {
        if (result_.findings.size() >= maxFindings) {
            result_.truncated = true;
            return;
        }
        result_.findings.append(std::move(finding));
    }
    void file(int folderFd, const Entry& entry, const QString& absolute, const QString& relative);

    QString root_;
    const CancelTest& cancelTest_;
    const ProgressHandler& progress_;
    Result result_;
    QSet<QString> reported_;
    std::optional<std::chrono::steady_clock::time_point> lastReport_;
};

// Takes over `fd` (a folder opened for listing) and closes it.
void Walk::folder(int fd, const QString& absolute, const QString& relative, const QString& name, int depth,
                  bool insideRepository) {
    std::unique_ptr<DIR, DirCloser> dir;
    if (depth > maxDepth || result_.cancelled) {
        ::close(fd);
        return;
    }
    if (cancelTest_ && cancelTest_()) {
        result_.cancelled = true;
        ::close(fd);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!lastReport_ || now - *lastReport_ >= std::chrono::milliseconds(progressIntervalMs)) {
        lastReport_ = now;
        report(relative);
    }
    dir.reset(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return;
    }
    const int folderFd = ::dirfd(dir.get());
    std::vector<Entry> entries;
    bool hasGit = false, hasSvn = false;
    while (const dirent* d = ::readdir(dir.get())) {
        const QByteArray bytes(d->d_name);
        if (bytes == "." || bytes == "..") continue;
        const std::optional<QString> decoded = decodeStrict(bytes);
        if (!decoded) continue;  // a name that is not UTF-8 is passed over
        Entry e{bytes, *decoded};
        e.statted = ::fstatat(folderFd, bytes.constData(), &e.info, AT_SYMLINK_NOFOLLOW) == 0;
        hasGit = hasGit || bytes == ".git";
        hasSvn = hasSvn || bytes == ".svn";
        entries.push_back(std::move(e));
    }
    bool childrenInside = insideRepository;
    if (hasGit) {
        childrenInside = true;
        if (!reported_.contains(absolute)) {
            reported_.insert(absolute);
            QString subtitle = QStringLiteral("Git repository");
            const int gitFd = openFolderAt(folderFd, QByteArrayLiteral(".git"));
            if (gitFd >= 0) {
                const std::optional<QString> head = readText(gitFd, QByteArrayLiteral("HEAD"), maxHeadBytes);
                ::close(gitFd);
                if (head)
                    if (const auto branch = branchOfHead(*head)) subtitle = QStringLiteral("on ") + *branch;
            }
            add(gitFinding(name, relative, absolute, subtitle));
        }
    }
    if (hasSvn) {
        const int svnFd = openFolderAt(folderFd, QByteArrayLiteral(".svn"));
        bool workingCopy = false;
        if (svnFd >= 0) {
            workingCopy = entryExists(svnFd, "wc.db") || (!insideRepository && entryExists(svnFd, "entries"));
            ::close(svnFd);
        }
        if (workingCopy) {
            childrenInside = true;
            const QString key = QStringLiteral("svn:") + absolute;
            if (!reported_.contains(key)) {
                reported_.insert(key);
                add(svnFinding(name, relative, absolute));
            }
        }
    }
    for (const Entry& e : entries) {
        const QString childAbsolute = absolute + QLatin1Char('/') + e.name;
        const QString childRelative = relative.isEmpty() ? e.name : relative + QLatin1Char('/') + e.name;
        if (e.statted && S_ISLNK(e.info.st_mode)) continue;
        if (e.statted && S_ISDIR(e.info.st_mode)) {
            const QString lowered = ScanText::lower(e.name);
            if (skippedDirectoryNames().contains(e.name) || lowered.endsWith(QLatin1String("-venv")) ||
                lowered.endsWith(QLatin1String(".venv")) || lowered.endsWith(QLatin1String("_venv")))
                continue;
            // Deeper than the last listed depth, or after a stop: not even opened.
            if (depth + 1 > maxDepth || result_.cancelled) continue;
            const int childFd = openFolderAt(folderFd, e.bytes);
            if (childFd < 0) continue;
            folder(childFd, childAbsolute, childRelative, e.name, depth + 1, childrenInside);
            continue;
        }
        file(folderFd, e, childAbsolute, childRelative);
    }
}

void Walk::file(int folderFd, const Entry& entry, const QString& absolute, const QString& relative) {
    const QString& name = entry.name;
    const QString word = ScanText::typeWord(name);
    // Key stores count under the same bound as the files read: a tree of nothing else ends too.
    if (result_.filesRead >= maxFilesRead || result_.findings.size() >= maxFindings) {
        result_.truncated = true;
        return;
    }
    if (keyStoreExtensions().contains(word)) {
        if ((word == QLatin1String("pem") || word == QLatin1String("key")) &&
            containsAny(ScanText::lower(name), publicMaterialWords()))
            return;
        ++result_.filesRead;
        add(keyStoreFinding(name, relative, absolute));
        return;
    }
    QList<const CredentialScanner*> applying;
    for (const auto& scanner : scanners())
        if (scanner->applies(name, relative)) applying.append(scanner.get());
    // Only regular files are read; anything else (a FIFO, socket or device) is passed over here
    // and again, race-free, when it is opened.
    if (entry.statted && !S_ISREG(entry.info.st_mode)) return;
    if (!applying.isEmpty()) {
        if (entry.statted && entry.info.st_size > maxFileBytes) return;
        const std::optional<QString> text = readText(folderFd, entry.bytes, maxFileBytes);
        if (!text) return;
        ++result_.filesRead;
        for (const CredentialScanner* scanner : applying)
            for (ScanFinding& f : scanner->scan(*text, name, relative)) add(std::move(f));
        return;
    }
    if (result_.unmatchedConfigFiles.size() >= maxUnmatchedFiles || !isConfigLikeFile(name, relative)) return;
    if (entry.statted && entry.info.st_size > maxUnmatchedFileBytes) return;
    const std::optional<QString> text = readText(folderFd, entry.bytes, maxUnmatchedFileBytes);
    if (!text) return;
    result_.unmatchedConfigFiles.append(UnmatchedFile{absolute, relative, *text});
}

QString cleanRoot(const QString& root) {
    QString path = QDir::cleanPath(root);
    while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    return path;
}

}  // namespace

Result scan(const QString& rootPath, const CancelTest& cancelled, const ProgressHandler& progress) {
    const QString root = cleanRoot(rootPath);
    Walk walk(root, cancelled, progress);
    // The root is the folder the person chose, so a link to it is followed; nothing below is.
    const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        const qsizetype slash = root.lastIndexOf(u'/');
        const QString name = slash >= 0 && root.size() > 1 ? root.mid(slash + 1) : root;
        walk.folder(fd, root, QString(), name, 0, false);
    } else if (cancelled && cancelled()) {
        walk.result().cancelled = true;
    }
    walk.report(QString());
    Result result = std::move(walk.result());
    result.findings = deduplicate(result.findings);
    return result;
}

Result scan(const QUrl& root, const CancelTest& cancelled, const ProgressHandler& progress) {
    return scan(root.toLocalFile(), cancelled, progress);
}

// --- Shared parsers ---

std::optional<ConnectionKind> engineKind(const std::optional<QString>& name) {
    if (!name) return std::nullopt;
    static const QHash<QString, ConnectionKind> table = [] {
        QHash<QString, ConnectionKind> t;
        const auto add = [&](std::initializer_list<const char*> names, ConnectionKind kind) {
            for (const char* n : names) t.insert(QString::fromLatin1(n), kind);
        };
        add({"postgres", "postgresql", "pgsql", "pg", "npgsql", "psql"}, ConnectionKind::postgres);
        add({"mysql", "mariadb", "mysql2", "mysqli"}, ConnectionKind::mysql);
        add({"sqlsrv", "mssql", "sqlserver", "sql_server", "sql-server", "microsoft", "tds"},
            ConnectionKind::sqlServer);
        add({"oci8", "oracle", "oci", "cx_oracle"}, ConnectionKind::oracle);
        add({"sqlite", "sqlite3"}, ConnectionKind::sqlite);
        return t;
    }();
    const auto found = table.constFind(ScanText::lower(*name));
    if (found == table.cend()) return std::nullopt;
    return *found;
}

QString unquote(const QString& text) {
    const QString trimmed = ScanText::trimBlanks(text);
    if (trimmed.size() >= 2) {
        const QChar first = trimmed.front();
        if ((first == u'"' || first == u'\'' || first == u'`') && trimmed.back() == first)
            return trimmed.mid(1, trimmed.size() - 2);
    }
    return trimmed;
}

std::optional<QString> firstValue(const QStringList& keys, const ScanText::Variables& variables) {
    for (const QString& key : keys)
        if (const auto v = variables.value(key); v && !v->isEmpty()) return v;
    return std::nullopt;
}

namespace {

ScanFinding databaseFinding(ConnectionKind kind, const QString& host, std::optional<int> port,
                            std::optional<QString> database, std::optional<QString> user,
                            std::optional<QString> password) {
    ScanFinding f;
    f.kind = ScanFindingKind::database;
    f.connectionKind = kind;
    f.fields.host = host;
    f.fields.port = port;
    f.fields.database = std::move(database);
    f.username = std::move(user);
    f.secretValue = std::move(password);
    f.selectedByDefault = true;
    return f;
}

QString trimmedOf(const QString& text, const QString& characters) {
    qsizetype start = 0, end = text.size();
    while (start < end && characters.contains(text.at(start))) ++start;
    while (end > start && characters.contains(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

}  // namespace

std::optional<ScanFinding> parseConnectionURL(const QString& input) {
    const QString text = trimmedOf(input, QStringLiteral("\"' \t"));
    const qsizetype sep = text.indexOf(QLatin1String("://"));
    if (sep < 0) return std::nullopt;
    const std::optional<ConnectionKind> kind = engineKind(text.left(sep));
    if (!kind) return std::nullopt;
    // The authority ends at the first "/", "?" or "#"; within it the user part ends at the last
    // "@", as URL parsers read an unencoded "@" in a password. Split here, so that no part of the
    // password is ever read as the host.
    const qsizetype authorityStart = sep + 3;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < text.size() && !QStringView(u"/?#").contains(text.at(authorityEnd))) ++authorityEnd;
    const QString authority = text.mid(authorityStart, authorityEnd - authorityStart);
    const qsizetype at = authority.lastIndexOf(u'@');
    const QString userInfo = at >= 0 ? authority.left(at) : QString();
    const QUrl url(text.left(authorityStart) + authority.mid(at + 1) + text.mid(authorityEnd), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString host = url.host(QUrl::FullyDecoded);
    if (host.isEmpty()) return std::nullopt;
    const int urlPort = url.port(-1);
    const std::optional<int> port = urlPort >= 0 ? std::optional<int>(urlPort) : defaultPort(*kind);
    std::optional<QString> database;
    if (const QString path = trimmedOf(url.path(QUrl::FullyDecoded), QStringLiteral("/")); !path.isEmpty())
        database = path;
    std::optional<QString> user, password;
    const qsizetype colon = userInfo.indexOf(u':');
    const auto decoded = [](const QString& part) { return QUrl::fromPercentEncoding(part.toUtf8()); };
    if (const QString u = decoded(userInfo.left(colon)); !u.isEmpty()) user = u;
    if (colon >= 0)
        if (const QString p = decoded(userInfo.mid(colon + 1)); !p.isEmpty()) password = p;
    return databaseFinding(*kind, host, port, database, user, password);
}

std::optional<ScanFinding> parseConnectionString(const QString& text) {
    ScanText::Variables pairs;
    for (const QString& part : text.split(u';', Qt::SkipEmptyParts)) {
        const auto pieces = ScanText::splitOnce(part, u'=');
        if (!pieces) continue;
        pairs.set(ScanText::lower(ScanText::trimBlanks(pieces->first)), ScanText::trimBlanks(pieces->second));
    }
    if (pairs.isEmpty()) return std::nullopt;
    const auto first = [&](std::initializer_list<const char*> keys) { return firstValue(latin1List(keys), pairs); };
    QString host =
        first({"server", "data source", "host", "hostname", "addr", "address", "network address"}).value_or(QString());
    ConnectionKind kind = pairs.contains(QStringLiteral("host")) || pairs.contains(QStringLiteral("username"))
                              ? ConnectionKind::postgres
                              : ConnectionKind::sqlServer;
    std::optional<QString> provider = first({"provider"});
    if (!provider) provider = first({"driver"});
    if (const auto named = engineKind(provider)) kind = *named;
    std::optional<int> port;
    if (const auto p = first({"port"})) port = ScanText::decimal(*p);
    if (host.contains(u',')) {
        if (const auto pieces = ScanText::splitOnce(host, u',')) {
            host = pieces->first;
            port = ScanText::decimal(ScanText::trimBlanks(pieces->second));
        }
    }
    if (host.isEmpty()) return std::nullopt;
    if (!port) port = defaultPort(kind);
    return databaseFinding(kind, host, port, first({"database", "initial catalog", "dbname"}),
                           first({"user id", "uid", "user", "username"}), first({"password", "pwd"}));
}

std::optional<ScanFinding> cloudStorageFinding(const ScanText::Variables& variables, const QString& source) {
    const auto first = [&](std::initializer_list<const char*> keys) { return firstValue(latin1List(keys), variables); };
    const auto accessKey = first(
        {"AWS_ACCESS_KEY_ID", "AWS_ACCESS_KEY", "AWS_KEY_ID", "S3_ACCESS_KEY", "S3_KEY", "AWS_ACCESS_KEY_ID_ENV"});
    const auto secretKey =
        first({"AWS_SECRET_ACCESS_KEY", "AWS_SECRET_KEY", "AWS_SECRET", "S3_SECRET_KEY", "S3_SECRET"});
    const auto bucket = first({"AWS_S3_BUCKET", "AWS_BUCKET", "S3_BUCKET", "S3_BUCKET_NAME", "BUCKET"});
    const auto region = first({"AWS_REGION", "AWS_DEFAULT_REGION", "S3_REGION", "AWS_S3_REGION"});
    const auto endpoint = first({"AWS_ENDPOINT", "AWS_ENDPOINT_URL", "S3_ENDPOINT", "AWS_S3_ENDPOINT"});
    if (!accessKey && !bucket) return std::nullopt;
    ScanFinding f;
    f.kind = ScanFindingKind::cloudStorage;
    f.title = bucket.value_or(QStringLiteral("Amazon S3"));
    QStringList parts;
    if (bucket) parts << *bucket;
    if (region) parts << *region;
    if (accessKey) parts << QStringLiteral("with access key");
    f.subtitle = parts.join(QStringLiteral(" · "));
    f.source = source;
    f.connectionKind = ConnectionKind::s3;
    f.fields.region = region;
    f.fields.bucket = bucket;
    f.fields.endpoint = endpoint;
    f.username = accessKey;
    f.secretValue = secretKey;
    f.selectedByDefault = true;
    return f;
}

ScanText::Variables phpDefines(const QString& text) {
    ScanText::Variables out;
    const auto matches =
        ScanText::allMatches(QStringLiteral(R"(define\(\s*['"]([A-Za-z0-9_]+)['"]\s*,\s*['"]([^'"]*)['"])"), text);
    for (const ScanText::Match& m : matches)
        if (m.groups.size() == 2 && m.groups[0] && m.groups[1]) out.set(ScanText::upper(*m.groups[0]), *m.groups[1]);
    return out;
}

}  // namespace WorkspaceScanEngine
