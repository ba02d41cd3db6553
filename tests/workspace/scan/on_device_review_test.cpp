// The on-device review over a scripted model: which secrets are sent and how, the verdicts, the
// extraction with its grounding and merging, cancellation, failed and oversized answers, and the
// worker run with its progress on the GUI thread. The system's own model is unavailable.
#include "workspace/scan/OnDeviceReview.h"
#include "workspace/scan/WorkspaceScanEngine.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

namespace on_device_review_test {

using Answer = ScriptedOnDeviceModel::Answer;
using WorkspaceScanEngine::Result;
using WorkspaceScanEngine::UnmatchedFile;

ScanFinding secretFinding(const QString& envVar, const std::optional<QString>& value,
                          const std::optional<QString>& service = std::nullopt) {
    ScanFinding f;
    f.kind = ScanFindingKind::secret;
    f.title = envVar + QStringLiteral(" title");
    f.envVar = envVar;
    f.secretValue = value;
    f.service = service;
    return f;
}

QByteArray verdicts(const QString& items) { return QStringLiteral(R"({"verdicts": [%1]})").arg(items).toUtf8(); }

QByteArray credentials(const QString& items) { return QStringLiteral(R"({"credentials": [%1]})").arg(items).toUtf8(); }

QString credential(const char* kind, const char* engine, const char* host, const char* database, const char* user,
                   const char* secret, const char* name = "", const char* service = "") {
    return QStringLiteral(
               R"({"kind": "%1", "engine": "%2", "host": "%3", "database": "%4", "username": "%5", "secret": "%6", "name": "%7", "service": "%8"})")
        .arg(kind, engine, host, database, user, secret, name, service);
}

struct ReviewRun {
    QList<ScanFinding> findings;
    QStringList texts;
};

ReviewRun review(OnDeviceModel& model, const Result& result, const OnDeviceReview::CancelTest& cancel = {}) {
    ReviewRun run;
    run.findings = OnDeviceReview::review(
        model, result, [&](const QString& text) { run.texts << text; }, cancel);
    return run;
}

TEST(OnDeviceReview, UnavailableModelChangesNothing) {
    const auto model = systemOnDeviceModel();
    const OnDeviceModel::Availability a = model->availability();
    EXPECT_FALSE(a.available);
    EXPECT_EQ(a.reason, OnDeviceModel::UnavailableReason::deviceNotEligible);
    EXPECT_EQ(a.text, "The on-device language model is not available on this system.");
    Result result;
    result.findings = {secretFinding("API_TOKEN", "real-looking-value")};
    result.unmatchedConfigFiles = {UnmatchedFile{"/p/a.yml", "a.yml", "password: x"}};
    const ReviewRun run = review(*model, result);
    ASSERT_EQ(run.findings.size(), 1);
    EXPECT_EQ(run.findings[0].id, result.findings[0].id);
    EXPECT_FALSE(run.findings[0].aiVerdict);
    EXPECT_TRUE(run.texts.isEmpty());
    EXPECT_FALSE(model->respond("i", "p", "s", {}));

    // Available, but nothing to send: no text, no request.
    ScriptedOnDeviceModel scripted;
    result.findings = {secretFinding("KEYSTORE", "/p/release.jks", "file")};
    result.unmatchedConfigFiles.clear();
    EXPECT_TRUE(review(scripted, result).texts.isEmpty());
    EXPECT_TRUE(scripted.requests().isEmpty());
}

TEST(OnDeviceReview, TriageSendsTheFirstTwentyCandidates) {
    struct Case {
        int candidates;
        const char* text;
    };
    for (const Case c : {Case{25, "Reviewing 20 secret candidates…"}, Case{1, "Reviewing 1 secret candidate…"}}) {
        Result result;
        // Never sent: a key store, a path, an empty value, no value, and a database without one.
        result.findings << secretFinding("KEYSTORE", "/p/k.jks", "file") << secretFinding("PATH_KEY", "/etc/key")
                        << secretFinding("EMPTY", "") << secretFinding("NONE", std::nullopt) << ScanFinding{};
        for (int i = 0; i < c.candidates; ++i)
            result.findings << secretFinding(QStringLiteral("K%1").arg(i), QStringLiteral("value-%1").arg(i));
        ScriptedOnDeviceModel model({verdicts("")});
        const ReviewRun run = review(model, result);
        EXPECT_EQ(run.texts, QStringList{QString::fromUtf8(c.text)});
        ASSERT_EQ(model.requests().size(), 1);
        const auto request = model.requests().at(0);
        QStringList lines{"Classify each candidate:"};
        for (int i = 0; i < std::min(c.candidates, 20); ++i) lines << QStringLiteral("id %1: K%1 = value-%1").arg(i);
        EXPECT_EQ(request.prompt, lines.join('\n'));
        EXPECT_EQ(request.instructions, OnDeviceReview::triageInstructions());
        EXPECT_EQ(request.schemaName, "AITriageBatch");
        EXPECT_EQ(request.schema["properties"]["verdicts"]["items"]["properties"]["id"]["description"],
                  "the candidate id, echoed back exactly");
    }
    const QStringList instructionLines = OnDeviceReview::triageInstructions().split('\n');
    ASSERT_EQ(instructionLines.size(), 3);
    EXPECT_TRUE(instructionLines[2].endsWith("Echo each id exactly."));
    EXPECT_FALSE(OnDeviceReview::extractionInstructions().contains('\n'));
}

TEST(OnDeviceReview, ValuesAreCutToEightyCharactersAsSeen) {
    Result result;
    for (int i = 0; i < 3; ++i) result.findings << secretFinding(QStringLiteral("K%1").arg(i), "v");
    const QString accented = QStringLiteral("e\u0301");  // one character, two code units
    result.findings << secretFinding("STRIPE_SECRET_KEY", accented.repeated(200));
    result.findings.last().envVar.reset();
    result.findings.last().title = "STRIPE_SECRET_KEY";
    ScriptedOnDeviceModel model({verdicts("")});
    review(model, result);
    ASSERT_EQ(model.requests().size(), 1);
    EXPECT_TRUE(model.requests()[0].prompt.endsWith("\nid 3: STRIPE_SECRET_KEY = " + accented.repeated(80)));
}

TEST(OnDeviceReview, Verdicts) {
    Result result;
    for (int i = 0; i < 20; ++i) result.findings << secretFinding(QStringLiteral("K%1").arg(i), "value");
    const QByteArray answer = verdicts(R"({"id": 20, "isRealSecret": true, "confidence": 1},
        {"id": -1, "isRealSecret": true, "confidence": 1}, {"id": 2, "isRealSecret": true, "confidence": 0.2},
        {"id": 2, "isRealSecret": false, "confidence": 1.7}, {"id": 0, "isRealSecret": true, "confidence": 0.9},
        {"id": 18446744073709551615, "isRealSecret": true, "confidence": 1})");
    ScriptedOnDeviceModel model({answer});
    const ReviewRun run = review(model, result);
    ASSERT_EQ(run.findings.size(), 20);
    EXPECT_EQ(run.findings[0].aiVerdict, ScanAIVerdict::real);
    EXPECT_EQ(run.findings[0].aiConfidence, 0.9);
    EXPECT_EQ(run.findings[2].aiVerdict, ScanAIVerdict::placeholder);
    EXPECT_EQ(run.findings[2].aiConfidence, 1.7);
    for (int i : {1, 3, 19}) EXPECT_FALSE(run.findings[i].aiVerdict || run.findings[i].aiConfidence) << i;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(run.findings[i].id, result.findings[i].id);
        EXPECT_FALSE(run.findings[i].selectedByDefault);
    }

    // Answers that do not decode: no verdicts, and the extraction still runs.
    result.unmatchedConfigFiles = {UnmatchedFile{"/p/a.yml", "a.yml", "password: hunter22"}};
    for (const QByteArray& bad :
         {QByteArray("not json"), QByteArray(R"({"verdicts": [{"id": 0, "isRealSecret": "yes", "confidence": 1}]})"),
          QByteArray(R"({"verdicts": [{"id": 0.5, "isRealSecret": true, "confidence": 1}]})"),
          QByteArray(R"({"verdicts": {}})"), QByteArray(R"([])")}) {
        ScriptedOnDeviceModel failing({bad, credentials(credential("secret", "", "", "", "", "hunter22", "PASSWORD"))});
        const ReviewRun r = review(failing, result);
        ASSERT_EQ(r.findings.size(), 21) << bad.constData();
        EXPECT_FALSE(r.findings[0].aiVerdict) << bad.constData();
        EXPECT_EQ(r.findings[20].secretValue, "hunter22");
        EXPECT_EQ(failing.requests().size(), 2);
    }
}

TEST(OnDeviceReview, ExtractionGroundsMergesAndMapsKinds) {
    ScanFinding scanned;
    scanned.kind = ScanFindingKind::database;
    scanned.connectionKind = ConnectionKind::postgres;
    scanned.fields.host = "db";
    scanned.fields.database = "app";
    scanned.username = "u";
    scanned.selectedByDefault = true;
    Result result;
    result.findings = {scanned};
    const QString contents =
        QStringLiteral("host: DB.internal\nname: Shop\ndbname: app\nuser: admin\npass: ab\nkey: xyz\n");
    result.unmatchedConfigFiles = {UnmatchedFile{"/p/conf/a.yml", "conf/a.yml", contents},
                                   UnmatchedFile{"/p/b.cfg", "b.cfg", contents + "bucket: media\n"}};
    const QStringList first{
        credential("database", "pg", "nowhere", "", "", ""),              // not in the file: dropped
        credential("database", "pg", " ab\\n", "", "", "ab"),             // only "ab" occurs: dropped
        credential("database", "clickhouse", "db.internal", "", "", ""),  // by letter case: kept
        credential("database", "PostgreSQL", "db", "app", "u", "zzz"),    // the scanner's
        credential("DATABASE", "", "x", "shop", "admin", ""),
        credential("S3", "", "", "", "admin", ""),
        credential("secret", "", "", "", "", "", "", "stripe"),  // neither name nor secret
        credential("secret", "", "", "", "", "", "key", "stripe"),
        credential("token", "", "", "", "", "xyz", "", ""),
    };
    const QStringList second{
        credential("database", "clickhouse", "db.internal", "", "", ""),  // already found in the run
        credential("s3", "", "", "media", "admin", "s"),
        credential("database", "PostgreSQL", "db.internal", "shop", "admin", ""),
    };
    ScriptedOnDeviceModel model({credentials(first.join(',')), credentials(second.join(','))});
    const ReviewRun run = review(model, result);
    EXPECT_EQ(run.texts, (QStringList{"Analyzing a.yml (1/2)…", "Analyzing b.cfg (2/2)…"}));
    ASSERT_EQ(model.requests().size(), 2);
    EXPECT_EQ(model.requests()[0].prompt, "File: conf/a.yml\n---\n" + contents);
    EXPECT_EQ(model.requests()[1].instructions, OnDeviceReview::extractionInstructions());
    EXPECT_EQ(model.requests()[1].schemaName, "AIExtractionResult");

    struct Expect {
        ScanFindingKind kind;
        std::optional<ConnectionKind> engine;
        QString title, subtitle, source;
        std::optional<QString> host, database, bucket, user, secret, envVar, service;
    };
    const Expect expected[] = {
        {ScanFindingKind::database, ConnectionKind::mysql, "db.internal", "db.internal", "conf/a.yml", "db.internal",
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {ScanFindingKind::database, ConnectionKind::mysql, "shop", "x · shop · as admin", "conf/a.yml", "x", "shop",
         std::nullopt, "admin", std::nullopt, std::nullopt, std::nullopt},
        {ScanFindingKind::cloudStorage, ConnectionKind::s3, "Amazon S3", "", "conf/a.yml", std::nullopt, std::nullopt,
         std::nullopt, "admin", std::nullopt, std::nullopt, std::nullopt},
        {ScanFindingKind::secret, std::nullopt, "key", "from a.yml", "conf/a.yml", std::nullopt, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt, "key", "stripe"},
        {ScanFindingKind::secret, std::nullopt, "secret", "from a.yml", "conf/a.yml", std::nullopt, std::nullopt,
         std::nullopt, std::nullopt, "xyz", std::nullopt, std::nullopt},
        {ScanFindingKind::cloudStorage, ConnectionKind::s3, "media", "media", "b.cfg", std::nullopt, std::nullopt,
         "media", "admin", "s", std::nullopt, std::nullopt},
        {ScanFindingKind::database, ConnectionKind::postgres, "shop", "db.internal · shop · as admin", "b.cfg",
         "db.internal", "shop", std::nullopt, "admin", std::nullopt, std::nullopt, std::nullopt},
    };
    ASSERT_EQ(run.findings.size(), 1 + qsizetype(std::size(expected)));
    EXPECT_EQ(run.findings[0].id, scanned.id);
    EXPECT_TRUE(run.findings[0].selectedByDefault);
    for (qsizetype i = 0; i < qsizetype(std::size(expected)); ++i) {
        const ScanFinding& f = run.findings[i + 1];
        const Expect& e = expected[i];
        EXPECT_EQ(f.kind, e.kind) << i;
        EXPECT_EQ(f.connectionKind, e.engine) << i;
        EXPECT_EQ(f.title, e.title) << i;
        EXPECT_EQ(f.subtitle, e.subtitle) << i;
        EXPECT_EQ(f.source, e.source) << i;
        ConnectionFields fields;
        fields.host = e.host;
        fields.database = e.database;
        fields.bucket = e.bucket;
        EXPECT_TRUE(f.fields == fields) << i;
        EXPECT_EQ(f.username, e.user) << i;
        EXPECT_EQ(f.secretValue, e.secret) << i;
        EXPECT_EQ(f.envVar, e.envVar) << i;
        EXPECT_EQ(f.service, e.service) << i;
        EXPECT_TRUE(f.detectedByAI) << i;
        EXPECT_FALSE(f.selectedByDefault) << i;
        EXPECT_FALSE(f.aiVerdict || f.aiConfidence) << i;
    }

    // Made by the credential alone: ticked and not yet the model's.
    const auto made = AIExtractedCredential{"database", "", "h", "", "", "", "", ""}.scanFinding("x/y.cfg");
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->selectedByDefault);
    EXPECT_FALSE(made->detectedByAI);
    EXPECT_FALSE(made->fields.port);
}

TEST(OnDeviceReview, CancelledFailedAndOversizedRequests) {
    Result result;
    for (const char* name : {"a.yml", "b.yml", "c.yml"})
        result.unmatchedConfigFiles << UnmatchedFile{QStringLiteral("/p/") + name, name, "token: abcdef"};
    const QByteArray one = credentials(credential("secret", "", "", "", "", "abcdef", "TOKEN"));
    bool cancelled = false;
    ScriptedOnDeviceModel model({one, one, one});
    model.setBeforeAnswer([&](qsizetype call) { cancelled = call == 1; });
    const ReviewRun run = review(model, result, [&] { return cancelled; });
    EXPECT_EQ(run.texts, (QStringList{"Analyzing a.yml (1/3)…", "Analyzing b.yml (2/3)…"}));
    ASSERT_EQ(run.findings.size(), 1);  // the second file's equal one merged
    EXPECT_EQ(run.findings[0].source, "a.yml");

    // A failed request and a 2 MiB answer skip their file; the next one goes on.
    QByteArray huge = credentials(credential("secret", "", "", "", "", "abcdef", "BIG"));
    huge.insert(huge.size() - 1, QByteArray(2 * 1024 * 1024, ' '));
    const QByteArray last = credentials(credential("secret", "", "", "", "", "abcdef", "LAST"));
    ScriptedOnDeviceModel failing({ScriptedOnDeviceModel::Failure{}, huge, last});
    const ReviewRun r = review(failing, result);
    EXPECT_EQ(r.texts.size(), 3);
    ASSERT_EQ(r.findings.size(), 1);
    EXPECT_EQ(r.findings[0].envVar, "LAST");
    EXPECT_FALSE(OnDeviceReview::decode<AIExtractionResult>(huge));
    huge.remove(huge.size() - 1 - 2 * 1024 * 1024, 1024 * 1024 + 1024);  // the same answer under 1 MiB decodes
    EXPECT_TRUE(OnDeviceReview::decode<AIExtractionResult>(huge));

    // Cancelled before triage's end: the verdicts stand, no file is read.
    Result withSecret = result;
    withSecret.findings = {secretFinding("K", "value")};
    ScriptedOnDeviceModel triage({verdicts(R"({"id": 0, "isRealSecret": false, "confidence": 0.5})"), one});
    const ReviewRun t = review(triage, withSecret, [] { return true; });
    ASSERT_EQ(t.findings.size(), 1);
    EXPECT_EQ(t.findings[0].aiVerdict, ScanAIVerdict::placeholder);
    EXPECT_EQ(triage.requests().size(), 1);
}

TEST(OnDeviceReview, OnAWorkerWithProgressOnTheGuiThread) {
    Result result;
    result.findings = {secretFinding("K", "value")};
    result.unmatchedConfigFiles = {UnmatchedFile{"/p/a.yml", "a.yml", "key: abcdef"}};
    auto model = std::make_shared<ScriptedOnDeviceModel>(
        QList<Answer>{verdicts(R"({"id": 0, "isRealSecret": true, "confidence": 1})"),
                      credentials(credential("secret", "", "", "", "", "abcdef", "KEY"))});
    QThread* worker = nullptr;
    model->setBeforeAnswer([&](qsizetype) { worker = QThread::currentThread(); });
    QObject context;
    QStringList texts;
    bool onGuiThread = true;
    QFuture<QList<ScanFinding>> future =
        reviewFindingsWithOnDeviceModel(model, result, &context, [&](const QString& text) {
            texts << text;
            onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
        });
    future.waitForFinished();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(future.resultCount(), 1);
    EXPECT_EQ(future.result().size(), 2);
    EXPECT_EQ(texts, (QStringList{"Reviewing 1 secret candidate…", "Analyzing a.yml (1/1)…"}));
    EXPECT_TRUE(onGuiThread);
    EXPECT_NE(worker, qApp->thread());

    // A stopped run, and a context gone before its texts arrive.
    auto cancel = std::make_shared<ScanCancelFlag>();
    cancel->cancel();
    auto gone = std::make_unique<QObject>();
    texts.clear();
    future = reviewFindingsWithOnDeviceModel(
        std::make_shared<ScriptedOnDeviceModel>(), result, gone.get(), [&](const QString& text) { texts << text; },
        cancel);
    future.waitForFinished();
    gone.reset();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(texts.isEmpty());
    ASSERT_EQ(future.resultCount(), 1);
    EXPECT_EQ(future.result().size(), 1);
}

}  // namespace on_device_review_test
