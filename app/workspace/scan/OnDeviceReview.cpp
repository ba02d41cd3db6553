#include "workspace/scan/OnDeviceReview.h"

#include "common/BoundedJson.h"
#include "workspace/scan/WorkspaceScanEngine.h"

#include <QSet>
#include <QTextBoundaryFinder>
#include <QtConcurrent/QtConcurrentRun>

#include <limits>

using Json = nlohmann::ordered_json;

namespace on_device_review_detail {

Json property(const char* type, const char* description) {
    Json p = Json::object();
    p["type"] = type;
    if (description) p["description"] = description;
    return p;
}

Json objectSchema(const char* name, std::initializer_list<std::pair<const char*, Json>> properties) {
    Json schema = Json::object();
    schema["title"] = name;
    schema["type"] = "object";
    Json props = Json::object(), required = Json::array();
    for (const auto& [key, value] : properties) {
        props[key] = value;
        required.push_back(key);
    }
    schema["properties"] = props;
    schema["required"] = required;
    return schema;
}

Json arrayOf(const Json& items) {
    Json a = property("array", nullptr);
    a["items"] = items;
    return a;
}

std::optional<QString> text(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

qsizetype graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

QString lastComponent(const QString& path) { return path.section(u'/', -1); }

}  // namespace on_device_review_detail

namespace odr = on_device_review_detail;

// --- Generated types ---

Json AITriageVerdict::schema() {
    return odr::objectSchema(
        "AITriageVerdict",
        {{"id", odr::property("integer", "the candidate id, echoed back exactly")},
         {"isRealSecret",
          odr::property("boolean", "true only if VALUE is a real, usable secret/credential that grants access; false "
                                   "for placeholders, examples, defaults, templates, hostnames, ports, or non-secret "
                                   "config")},
         {"confidence", odr::property("number", "confidence between 0 and 1")}});
}

std::optional<AITriageVerdict> AITriageVerdict::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto id = json.find("id"), real = json.find("isRealSecret"), confidence = json.find("confidence");
    if (id == json.end() || !id->is_number_integer() || real == json.end() || !real->is_boolean() ||
        confidence == json.end() || !confidence->is_number())
        return std::nullopt;
    AITriageVerdict v;
    // An id beyond any candidate's stays out of range.
    if (id->is_number_unsigned() && id->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
        v.id = -1;
    else
        v.id = id->get<qint64>();
    v.isRealSecret = real->get<bool>();
    v.confidence = confidence->get<double>();
    return v;
}

Json AITriageBatch::schema() {
    return odr::objectSchema("AITriageBatch", {{"verdicts", odr::arrayOf(AITriageVerdict::schema())}});
}

std::optional<AITriageBatch> AITriageBatch::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto verdicts = json.find("verdicts");
    if (verdicts == json.end() || !verdicts->is_array()) return std::nullopt;
    AITriageBatch batch;
    for (const Json& item : *verdicts) {
        auto v = AITriageVerdict::fromJson(item);
        if (!v) return std::nullopt;
        batch.verdicts.append(*v);
    }
    return batch;
}

Json AIExtractedCredential::schema() {
    return odr::objectSchema(
        "AIExtractedCredential",
        {{"kind", odr::property("string", "one of: database, s3, secret")},
         {"engine",
          odr::property("string", "for a database: mysql, postgres, sqlserver, oracle, sqlite, clickhouse; otherwise "
                                  "empty")},
         {"host", odr::property("string", "host or AWS region; empty if none")},
         {"database", odr::property("string", "database name / catalog / bucket; empty if none")},
         {"username", odr::property("string", "username or access key id; empty if none")},
         {"secret",
          odr::property("string", "the password or secret value exactly as it appears in the file, or empty if none")},
         {"name", odr::property("string", "for a standalone secret: the key/env-var name; otherwise empty")},
         {"service",
          odr::property("string", "service label, lowercase (mysql, stripe, aws, firebase); empty if unknown")}});
}

std::optional<AIExtractedCredential> AIExtractedCredential::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    AIExtractedCredential c;
    const std::pair<const char*, QString*> fields[] = {
        {"kind", &c.kind},         {"engine", &c.engine}, {"host", &c.host}, {"database", &c.database},
        {"username", &c.username}, {"secret", &c.secret}, {"name", &c.name}, {"service", &c.service}};
    for (const auto& [key, target] : fields) {
        auto value = odr::text(json, key);
        if (!value) return std::nullopt;
        *target = std::move(*value);
    }
    return c;
}

std::optional<ScanFinding> AIExtractedCredential::scanFinding(const QString& source) const {
    const auto nonEmpty = [](const QString& v) { return v.isEmpty() ? std::nullopt : std::optional<QString>(v); };
    ScanFinding f;
    f.source = source;
    f.selectedByDefault = true;
    const QString lowered = kind.toLower();
    if (lowered == QLatin1String("database")) {
        f.kind = ScanFindingKind::database;
        f.fields.host = nonEmpty(host);
        f.fields.database = nonEmpty(database);
        f.title = !database.isEmpty() ? database : !host.isEmpty() ? host : QStringLiteral("database");
        f.connectionKind = WorkspaceScanEngine::engineKind(engine).value_or(ConnectionKind::mysql);
        f.username = nonEmpty(username);
        f.secretValue = nonEmpty(secret);
        f.subtitle = f.databaseSummary();
        return f;
    }
    if (lowered == QLatin1String("s3")) {
        f.kind = ScanFindingKind::cloudStorage;
        f.connectionKind = ConnectionKind::s3;
        const QString bucket = !host.isEmpty() ? host : database;
        if (bucket.isEmpty()) {
            f.title = QStringLiteral("Amazon S3");
        } else {
            f.fields.bucket = bucket;
            f.title = bucket;
            f.subtitle = bucket;
        }
        f.username = nonEmpty(username);
        f.secretValue = nonEmpty(secret);
        return f;
    }
    if (secret.isEmpty() && name.isEmpty()) return std::nullopt;
    f.kind = ScanFindingKind::secret;
    f.title = name.isEmpty() ? QStringLiteral("secret") : name;
    f.subtitle = QStringLiteral("from ") + odr::lastComponent(source);
    f.envVar = nonEmpty(name);
    f.service = nonEmpty(service);
    f.secretValue = nonEmpty(secret);
    return f;
}

bool AIExtractedCredential::isGroundedIn(const QString& contents) const {
    for (const QString* value : {&host, &database, &secret, &name, &username}) {
        const QString trimmed = value->trimmed();
        if (odr::graphemeCount(trimmed) >= 3 && contents.contains(trimmed, Qt::CaseInsensitive)) return true;
    }
    return false;
}

Json AIExtractionResult::schema() {
    return odr::objectSchema("AIExtractionResult", {{"credentials", odr::arrayOf(AIExtractedCredential::schema())}});
}

std::optional<AIExtractionResult> AIExtractionResult::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto credentials = json.find("credentials");
    if (credentials == json.end() || !credentials->is_array()) return std::nullopt;
    AIExtractionResult result;
    for (const Json& item : *credentials) {
        auto c = AIExtractedCredential::fromJson(item);
        if (!c) return std::nullopt;
        result.credentials.append(*c);
    }
    return result;
}

// --- The review ---

namespace OnDeviceReview {

QString triageInstructions() {
    return QStringLiteral(
               "You audit credential-scan candidates. For each, decide whether VALUE is a REAL secret that would "
               "grant access, versus a placeholder / example / default / template / non-secret config value.\n"
               "Treat as NOT real: short or dictionary values (abc, def, changeme, password, test, xxx), templates "
               "(your_key_here, <...>, ${...}), known examples (AWS EXAMPLEKEY), hostnames, ports, booleans, and "
               "empty values.\n"
               "Treat as REAL: high-entropy tokens, live keys like ") +
           QStringLiteral("sk_") +
           QStringLiteral("live_..., private keys, and plausible real passwords. Echo each id exactly.");
}

QString extractionInstructions() {
    return QStringLiteral(
        "You extract credentials from a single file. Return an entry ONLY when the file LITERALLY contains a real "
        "secret value — a password, API key, token, or a connection string with embedded credentials. Do NOT infer "
        "or guess from example names, placeholders, a hostname alone, or from tile/theme/UI/manifest/layout files. "
        "Copy every value verbatim from the file; never output a field you did not read. If the file has no real "
        "credential, return an empty list.");
}

QString firstCharacters(const QString& text, qsizetype count) {
    if (count <= 0) return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0, end = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next <= 0) return text;
        end = next;
        ++seen;
    }
    return text.left(end);
}

template <typename T>
std::optional<T> decode(const std::optional<QByteArray>& answer) {
    if (!answer || answer->size() > maxAnswerBytes) return std::nullopt;
    const Json json = BoundedJson::parse<Json>(*answer);
    if (json.is_discarded()) return std::nullopt;
    return T::fromJson(json);
}

template std::optional<AITriageBatch> decode<AITriageBatch>(const std::optional<QByteArray>&);
template std::optional<AIExtractionResult> decode<AIExtractionResult>(const std::optional<QByteArray>&);

QList<ScanFinding> review(OnDeviceModel& model, const WorkspaceScanEngine::Result& result,
                          const ProgressHandler& progress, const CancelTest& cancelled) {
    if (!model.availability().available) return result.findings;
    const auto report = [&](const QString& text) {
        if (progress) progress(text);
    };
    const auto isCancelled = [&] { return cancelled && cancelled(); };
    QList<ScanFinding> findings = result.findings;

    // Candidate ids are positions among the kept candidates.
    QList<qsizetype> candidates;
    for (qsizetype i = 0; i < findings.size() && candidates.size() < maxCandidates; ++i) {
        const ScanFinding& f = findings.at(i);
        if (!f.secretValue || f.secretValue->isEmpty() || f.service == QStringLiteral("file") ||
            f.secretValue->startsWith(u'/'))
            continue;
        candidates << i;
    }
    const qsizetype n = candidates.size();
    if (n > 0) {
        report(QStringLiteral("Reviewing %1 secret candidate%2…").arg(n).arg(n == 1 ? QString() : QStringLiteral("s")));
        QStringList lines;
        for (qsizetype id = 0; id < n; ++id) {
            const ScanFinding& f = findings.at(candidates.at(id));
            lines << QStringLiteral("id %1: %2 = %3")
                         .arg(id)
                         .arg(f.envVar.value_or(f.title), firstCharacters(*f.secretValue, maxValueCharacters));
        }
        const QString prompt = QStringLiteral("Classify each candidate:\n") + lines.join(u'\n');
        const auto batch = decode<AITriageBatch>(
            model.respond(triageInstructions(), prompt, AITriageBatch::schemaName(), AITriageBatch::schema()));
        if (batch) {
            for (const AITriageVerdict& v : batch->verdicts) {
                if (v.id < 0 || v.id >= n) continue;
                ScanFinding& f = findings[candidates.at(qsizetype(v.id))];
                f.aiVerdict = v.isRealSecret ? ScanAIVerdict::real : ScanAIVerdict::placeholder;
                f.aiConfidence = v.confidence;
            }
        }
    }
    if (isCancelled()) return findings;

    const QList<WorkspaceScanEngine::UnmatchedFile>& files = result.unmatchedConfigFiles;
    if (files.isEmpty()) return findings;
    QSet<QString> keys;
    for (const ScanFinding& f : findings) keys.insert(f.dedupKey());
    for (qsizetype k = 0; k < files.size(); ++k) {
        if (isCancelled()) return findings;
        const WorkspaceScanEngine::UnmatchedFile& file = files.at(k);
        report(QStringLiteral("Analyzing %1 (%2/%3)…").arg(odr::lastComponent(file.path)).arg(k + 1).arg(files.size()));
        const QString prompt = QStringLiteral("File: ") + file.relativePath + QStringLiteral("\n---\n") +
                               firstCharacters(file.contents, maxFileCharacters);
        const auto extracted = decode<AIExtractionResult>(model.respond(
            extractionInstructions(), prompt, AIExtractionResult::schemaName(), AIExtractionResult::schema()));
        if (!extracted) continue;
        for (const AIExtractedCredential& c : extracted->credentials) {
            if (!c.isGroundedIn(file.contents)) continue;
            std::optional<ScanFinding> f = c.scanFinding(file.relativePath);
            if (!f) continue;
            const QString key = f->dedupKey();
            if (keys.contains(key)) continue;
            keys.insert(key);
            f->detectedByAI = true;
            f->selectedByDefault = false;
            findings.append(*f);
        }
    }
    return findings;
}

}  // namespace OnDeviceReview

QFuture<QList<ScanFinding>> reviewFindingsWithOnDeviceModel(std::shared_ptr<OnDeviceModel> model,
                                                            WorkspaceScanEngine::Result result, QObject* context,
                                                            std::function<void(const QString&)> progress,
                                                            std::shared_ptr<ScanCancelFlag> cancel) {
    // The relay lives on the caller's thread and is deleted there, after the texts it queued.
    std::shared_ptr<OnDeviceReview::ProgressRelay> relay(new OnDeviceReview::ProgressRelay,
                                                         [](OnDeviceReview::ProgressRelay* r) { r->deleteLater(); });
    if (context && progress)
        QObject::connect(relay.get(), &OnDeviceReview::ProgressRelay::text, context, std::move(progress),
                         Qt::QueuedConnection);
    return QtConcurrent::run([model = std::move(model), result = std::move(result), relay, cancel]() {
        if (!model) return result.findings;
        return OnDeviceReview::review(
            *model, result, [&relay](const QString& text) { Q_EMIT relay->text(text); },
            [&cancel] { return cancel && cancel->isCancelled(); });
    });
}
