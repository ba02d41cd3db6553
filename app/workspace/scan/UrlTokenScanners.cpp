#include "workspace/scan/UrlTokenScanners.h"

#include "common/BoundedJson.h"
#include "common/LoadedLibrary.h"
#include "workspace/scan/WorkspaceScanEngine.h"

#include <QDebug>

#include <nlohmann/json.hpp>
#include <plist/plist.h>

#include <limits>
#include <memory>

namespace url_token_detail {

ScanFinding secretFinding(const QString& title, const QString& subtitle, const QString& value, const QString& service,
                          const QString& envVar, bool ticked, const QString& path) {
    ScanFinding f;
    f.kind = ScanFindingKind::secret;
    f.title = title;
    f.subtitle = subtitle;
    f.source = path;
    f.secretValue = value;
    if (!service.isEmpty()) f.service = service;
    f.envVar = envVar;
    f.selectedByDefault = ticked;
    return f;
}

ScanFinding firebaseKey(const QString& key, const std::optional<QString>& project, const QString& path) {
    return secretFinding(QStringLiteral("Firebase API key"),
                         project ? QStringLiteral("project ") + *project : QStringLiteral("Firebase"), key,
                         QStringLiteral("firebase"), QStringLiteral("FIREBASE_API_KEY"), false, path);
}

// libplist, opened with the first property list read so that the window starts without it.
// Without it a property list yields no findings, and the log says why once.
struct PlistCalls {
    decltype(&plist_from_memory) fromMemory = nullptr;
    decltype(&plist_free) free = nullptr;
    decltype(&plist_get_node_type) nodeType = nullptr;
    decltype(&plist_dict_get_item) dictItem = nullptr;
    decltype(&plist_get_string_ptr) stringPtr = nullptr;
};

const PlistCalls* plistCalls() {
    const LoadedLibrary<PlistCalls>& loaded =
        loadLibraryOnce<PlistCalls>("libplist-2.0.so.3", [](LibraryCalls& library, PlistCalls& c) {
            library.resolve(c.fromMemory, "plist_from_memory");
            library.resolve(c.free, "plist_free");
            library.resolve(c.nodeType, "plist_get_node_type");
            library.resolve(c.dictItem, "plist_dict_get_item");
            library.resolve(c.stringPtr, "plist_get_string_ptr");
            if (!library.complete()) qWarning("Orvel: %s", qPrintable(library.problem()));
        });
    return loaded.calls;
}

struct PlistFree {
    void operator()(void* node) const { plistCalls()->free(plist_t(node)); }
};

std::optional<QString> plistText(const PlistCalls& c, plist_t dict, const char* key) {
    const plist_t node = c.dictItem(dict, key);
    if (!node || c.nodeType(node) != PLIST_STRING) return std::nullopt;
    uint64_t length = 0;
    const char* text = c.stringPtr(node, &length);
    if (!text || length > uint64_t(std::numeric_limits<qsizetype>::max())) return std::nullopt;
    return QString::fromUtf8(text, qsizetype(length));
}

// libplist reads a binary list's nesting by recursion, as deep as the list has objects: a
// damaged or hostile list of many nested objects would overflow the stack. The services' lists
// hold a few dozen objects.
constexpr quint64 maxBinaryPlistObjects = 4096;

bool tooManyObjects(const QByteArray& bytes) {
    constexpr qsizetype trailer = 32;
    if (!bytes.startsWith("bplist")) return false;
    if (bytes.size() < 8 + trailer) return true;
    // The trailer's object count: eight big-endian bytes after its first eight.
    const auto* count = reinterpret_cast<const uchar*>(bytes.constData() + bytes.size() - trailer + 8);
    quint64 objects = 0;
    for (int i = 0; i < 8; ++i) objects = (objects << 8) | count[i];
    return objects > maxBinaryPlistObjects;
}

}  // namespace url_token_detail

QList<ScanFinding> FirebaseGCPScanner::plistFindings(const QByteArray& bytes, const QString& path) {
    using namespace url_token_detail;
    if (bytes.size() > qsizetype(std::numeric_limits<uint32_t>::max()) || tooManyObjects(bytes)) return {};
    const PlistCalls* c = plistCalls();
    if (!c) return {};
    plist_t parsed = nullptr;
    c->fromMemory(bytes.constData(), uint32_t(bytes.size()), &parsed);
    const std::unique_ptr<void, PlistFree> root(parsed);
    if (!parsed || c->nodeType(parsed) != PLIST_DICT) return {};
    std::optional<QString> project = plistText(*c, parsed, "PROJECT_ID");
    if (!project) project = plistText(*c, parsed, "GCM_SENDER_ID");
    const std::optional<QString> key = plistText(*c, parsed, "API_KEY");
    if (!key || key->isEmpty()) return {};
    return {firebaseKey(*key, project, path)};
}

namespace url_token_detail {

std::optional<QString> jsonText(const nlohmann::ordered_json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

QList<ScanFinding> jsonFindings(const QByteArray& bytes, const QString& path) {
    const auto json = BoundedJson::parse<nlohmann::ordered_json>(bytes);
    if (!json.is_object()) return {};
    if (const auto privateKey = jsonText(json, "private_key"); privateKey && !privateKey->isEmpty()) {
        QStringList parts;
        if (const auto email = jsonText(json, "client_email")) parts << *email;
        if (const auto project = jsonText(json, "project_id")) parts << *project;
        return {secretFinding(QStringLiteral("GCP service account"), parts.join(QStringLiteral(" · ")), *privateKey,
                              QStringLiteral("gcp"), QStringLiteral("GOOGLE_APPLICATION_CREDENTIALS"), true, path)};
    }
    std::optional<QString> project;
    if (const auto info = json.find("project_info"); info != json.end() && info->is_object())
        project = jsonText(*info, "project_id");
    const auto clients = json.find("client");
    if (clients == json.end() || !clients->is_array()) return {};
    QList<ScanFinding> out;
    for (const auto& client : *clients) {
        if (!client.is_object()) return {};
        const auto keys = client.find("api_key");
        if (keys == client.end() || !keys->is_array()) continue;
        for (const auto& entry : *keys) {
            if (!entry.is_object()) continue;
            if (const auto key = jsonText(entry, "current_key"); key && !key->isEmpty())
                out.append(firebaseKey(*key, project, path));
        }
    }
    return out;
}

}  // namespace url_token_detail

namespace utd = url_token_detail;

// --- Properties ---

bool PropertiesScanner::applies(const QString& fileName, const QString&) const {
    return fileName.endsWith(QLatin1String(".properties"));
}

ScanText::Variables PropertiesScanner::properties(const QString& text) {
    ScanText::Variables out;
    for (const QString& line : ScanText::lines(text)) {
        if (line.startsWith(u'#') || line.startsWith(u'!')) continue;
        if (const auto a = ScanText::splitAssignment(line)) out.set(a->key, WorkspaceScanEngine::unquote(a->value));
    }
    return out;
}

QList<ScanFinding> PropertiesScanner::scan(const QString& text, const QString& fileName, const QString& path) const {
    const ScanText::Variables props = properties(text);
    QList<ScanFinding> out;
    if (props.isEmpty()) return out;
    const QString storePassword = QStringLiteral("storePassword"), keyPassword = QStringLiteral("keyPassword");
    for (const QString& name : {storePassword, keyPassword}) {
        const auto value = props.value(name);
        if (!value || value->isEmpty()) continue;
        out.append(utd::secretFinding(name, QStringLiteral("Android signing · ") + fileName, *value,
                                      QStringLiteral("android-signing"), ScanText::upper(name), true, path));
    }
    if (auto s3 = WorkspaceScanEngine::cloudStorageFinding(ScanRules::uppercasingKeys(props), path)) out.append(*s3);
    for (const auto& [key, value] : props.entries()) {
        if (value.isEmpty() || key == storePassword || key == keyPassword || key == QLatin1String("sdk.dir")) continue;
        if (key.startsWith(QLatin1String("org.gradle")) || key.startsWith(QLatin1String("android.")) ||
            key.startsWith(QLatin1String("kotlin.")))
            continue;
        const QString upper = ScanText::upper(key);
        if (!ScanRules::looksLikeSecretName(upper) || value.size() < ScanRules::minimumSecretLength) continue;
        QString envVar = upper;
        envVar.replace(u'.', u'_');
        out.append(utd::secretFinding(key, QStringLiteral("from ") + fileName, value, QString(), envVar, false, path));
    }
    return out;
}

// --- Google and Firebase ---

bool FirebaseGCPScanner::applies(const QString& fileName, const QString&) const {
    const QString name = ScanText::lower(fileName);
    return name == QLatin1String("google-services.json") || name == QLatin1String("googleservice-info.plist") ||
           (name.startsWith(QLatin1String("serviceaccount")) && name.endsWith(QLatin1String(".json"))) ||
           name.contains(QLatin1String("firebase-adminsdk"));
}

QList<ScanFinding> FirebaseGCPScanner::scan(const QString& text, const QString& fileName, const QString& path) const {
    const QByteArray bytes = text.toUtf8();
    if (ScanText::lower(fileName).endsWith(QLatin1String(".plist"))) return plistFindings(bytes, path);
    return utd::jsonFindings(bytes, path);
}

// --- AWS shared credentials ---

bool AWSSharedCredentialsScanner::applies(const QString& fileName, const QString& path) const {
    return (fileName == QLatin1String("credentials") || fileName == QLatin1String("config")) &&
           path.contains(QLatin1String(".aws"));
}

QList<ScanFinding> AWSSharedCredentialsScanner::scan(const QString& text, const QString&, const QString& path) const {
    QList<ScanFinding> out;
    QString profile = QStringLiteral("default");
    ScanText::Variables settings;
    const auto close = [&] {
        if (auto f = WorkspaceScanEngine::cloudStorageFinding(ScanRules::uppercasingKeys(settings), path)) {
            f->title = QStringLiteral("AWS profile: ") + profile;
            out.append(*f);
        }
        settings = {};
    };
    for (const QString& line : ScanText::lines(text)) {
        if (line.startsWith(u'#') || line.startsWith(u';')) continue;
        if (line.size() >= 2 && line.startsWith(u'[') && line.endsWith(u']')) {
            close();
            profile = line.mid(1, line.size() - 2);
            profile.remove(QStringLiteral("profile "));
            continue;
        }
        if (const auto a = ScanText::splitAssignment(line)) settings.set(a->key, ScanText::trimBlanks(a->value));
    }
    close();
    return out;
}

// --- fastlane ---

bool FastlaneAppfileScanner::applies(const QString& fileName, const QString&) const {
    return fileName == QLatin1String("Appfile");
}

std::optional<QString> FastlaneAppfileScanner::appfileValue(const QString& text, const QString& key) {
    const auto m =
        ScanText::firstMatch(QStringLiteral(R"((?m)^\s*)") + key + QStringLiteral(R"(\(\s*['"]([^'"]+)['"])"), text);
    if (!m || m->groups.isEmpty()) return std::nullopt;
    return m->groups.front();
}

QList<ScanFinding> FastlaneAppfileScanner::scan(const QString& text, const QString&, const QString& path) const {
    const std::optional<QString> appleId = appfileValue(text, QStringLiteral("apple_id"));
    if (!appleId) return {};
    QString subtitle = *appleId;
    if (const auto team = appfileValue(text, QStringLiteral("team_id"))) subtitle += QStringLiteral(" · team ") + *team;
    return {utd::secretFinding(QStringLiteral("Apple developer account"), subtitle, *appleId, QStringLiteral("apple"),
                               QStringLiteral("FASTLANE_USER"), false, path)};
}

// --- Token formats ---

const QList<TokenPatternScanner::TokenPattern>& TokenPatternScanner::patterns() {
    // From the vendors' published formats. Each is a whole word; its one group is the token.
    static const QList<TokenPattern> list{
        {"GitHub token", "github", R"(\b(gh[pousr]_[A-Za-z0-9]{36})\b)", true},
        {"GitHub fine-grained token", "github", R"(\b(github_pat_[A-Za-z0-9_]{60,})\b)", true},
        {"Google API key", "google", R"(\b(AIza[A-Za-z0-9_\-]{35})\b)", true},
        {"AWS access key id", "aws", R"(\b((?:AKIA|ASIA)[A-Z0-9]{16})\b)", true},
        {"Stripe live key", "stripe", R"(\b((?:sk|rk)_live_[A-Za-z0-9]{20,})\b)", true},
        {"Slack token", "slack", R"(\b(xox[abprs]-[A-Za-z0-9\-]{10,60})\b)", true},
        {"SendGrid API key", "sendgrid", R"(\b(SG\.[A-Za-z0-9_\-]{22}\.[A-Za-z0-9_\-]{43})\b)", true},
        {"npm token", "npm", R"(\b(npm_[A-Za-z0-9]{36})\b)", true},
        // The marker lines of a PEM private key, its Base64 body and the opening of the end line;
        // the value is the whole block.
        {"Private key block", "private-key",
         R"(-----BEGIN (?:(?:RSA|EC|OPENSSH|DSA|PGP) )?PRIVATE KEY-----(?:\r\n|\r|\n)+[A-Za-z0-9+/=\r\n]{100,}-----END)",
         false},
    };
    return list;
}

const QStringList& TokenPatternScanner::testPathWords() {
    static const QStringList words{QStringLiteral("test"),    QStringLiteral("example"), QStringLiteral("sample"),
                                   QStringLiteral("fixture"), QStringLiteral("mock"),    QStringLiteral("spec"),
                                   QStringLiteral("/docs/"),  QStringLiteral("chilkat")};
    return words;
}

const QSet<QString>& TokenPatternScanner::textExts() {
    static const QSet<QString> set = [] {
        QSet<QString> s;
        for (const char* w :
             {"env", "yml",   "yaml", "json", "toml", "ini",  "conf", "cfg",    "properties", "txt",    "md", "js",
              "ts",  "jsx",   "tsx",  "mjs",  "cjs",  "py",   "rb",   "go",     "php",        "java",   "kt", "kts",
              "cs",  "swift", "m",    "mm",   "sh",   "bash", "zsh",  "gradle", "tf",         "tfvars", "xml"})
            s.insert(QString::fromLatin1(w));
        return s;
    }();
    return set;
}

const QSet<QString>& TokenPatternScanner::specialNames() {
    static const QSet<QString> set = [] {
        QSet<QString> s;
        for (const char* w : {"cartfile", "cartfile.private", "podfile", ".netrc", ".npmrc", ".pgpass",
                              ".git-credentials", ".dockercfg", "appfile", "matchfile"})
            s.insert(QString::fromLatin1(w));
        return s;
    }();
    return set;
}

bool TokenPatternScanner::applies(const QString& fileName, const QString&) const {
    return specialNames().contains(ScanText::lower(fileName)) || textExts().contains(ScanText::typeWord(fileName));
}

bool TokenPatternScanner::isTestPath(const QString& path) {
    const QString lowered = ScanText::lower(path);
    for (const QString& word : testPathWords())
        if (lowered.contains(word)) return true;
    return false;
}

QList<ScanFinding> TokenPatternScanner::scan(const QString& text, const QString& fileName, const QString& path) const {
    const bool testPath = isTestPath(path);
    QSet<QString> seen;
    QList<ScanFinding> out;
    const QList<TokenPattern>& all = patterns();
    for (qsizetype i = 0; i < all.size(); ++i) {
        const TokenPattern& p = all.at(i);
        if (testPath && i == all.size() - 1) continue;
        const QString service = QString::fromLatin1(p.service);
        for (const ScanText::Match& m :
             ScanText::allMatches(QString::fromLatin1(p.expression), text, {.caseInsensitive = false})) {
            const QString value = !m.groups.isEmpty() && m.groups.front() ? *m.groups.front() : m.whole;
            const QString key = service + QLatin1Char(':') + value;
            if (seen.contains(key)) continue;
            seen.insert(key);
            out.append(utd::secretFinding(QString::fromLatin1(p.title), QStringLiteral("in ") + fileName, value,
                                          service, ScanText::upper(service) + QStringLiteral("_TOKEN"), p.ticked,
                                          path));
        }
    }
    return out;
}

// --- Connection URLs ---

const QSet<QString>& GenericConnectionURLScanner::exts() {
    static const QSet<QString> set = [] {
        QSet<QString> s;
        for (const char* w : {"env", "yml", "yaml", "json", "js", "ts", "php", "rb", "py", "go", "toml", "ini", "conf",
                              "cs", "properties"})
            s.insert(QString::fromLatin1(w));
        return s;
    }();
    return set;
}

// The login runs to the last "@" before the host, as the URL reader splits it: a password may hold
// "@", and a URL may carry a password without a user name.
QString GenericConnectionURLScanner::urlPattern() {
    return QStringLiteral(
        R"((postgres(?:ql)?|mysql|mariadb|sqlserver|mssql|oracle)://[^\s"'/?#]*@[A-Za-z0-9._-]+(?::\d+)?(?:/[A-Za-z0-9._-]+)?)");
}

bool GenericConnectionURLScanner::applies(const QString& fileName, const QString&) const {
    return exts().contains(ScanText::typeWord(fileName));
}

QList<ScanFinding> GenericConnectionURLScanner::scan(const QString& text, const QString&, const QString& path) const {
    QList<ScanFinding> out;
    for (const ScanText::Match& m : ScanText::allMatches(urlPattern(), text)) {
        std::optional<ScanFinding> f = WorkspaceScanEngine::parseConnectionURL(m.whole);
        if (!f) continue;
        f->source = path;
        f->title = f->fields.database.value_or(f->fields.host.value_or(QStringLiteral("database")));
        f->subtitle = f->databaseSummary();
        out.append(*f);
    }
    return out;
}
