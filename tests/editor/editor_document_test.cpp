// Opening and loading an editor document: size limits, judging the bytes, reloads and analytics.

#include "common/MonospaceFont.h"
#include "common/prefs/OrvelPreferences.h"
#include "database/spatial/Geometry.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorFont.h"
#include "editor/document/LocalDocumentBackend.h"
#include "support/RecordingAnalytics.h"
#include "telemetry/analytics/AnalyticsSeam.h"
#include "telemetry/analytics/FeatureAnalytics.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPromise>
#include <QTemporaryDir>
#include <QUrl>

#include <deque>

namespace editor_document_test {

// A backend whose loads the test answers, in any order; it counts the loads asked for.
class ScriptedBackend : public DocumentBackend {
public:
    // The path is never opened. It feeds only what the document derives from it, such as the
    // display name and the language, so any made-up path will do.
    explicit ScriptedBackend(QString path, DocumentProvider provider = DocumentProvider::local) {
        m_identity.provider = provider;
        m_identity.path = std::move(path);
    }
    DocumentIdentity identity() const override { return m_identity; }
    DocumentCapabilities capabilities() const override { return {}; }
    // The result is queued as a promise, so a test can hold it back, answer out of order, or have
    // it answered on the spot. With autoAnswer set, the returned future is already finished.
    QFuture<LoadResult> load() const override {
        auto promise = std::make_shared<QPromise<LoadResult>>();
        promise->start();
        pending.push_back(promise);
        ++loads;
        // answer() without an index takes the oldest pending load. That is the one just queued
        // only if no earlier load is still waiting, so a test should not set autoAnswer while it
        // holds loads back.
        if (autoAnswer) answer(*autoAnswer);
        return promise->future();
    }
    // A default-constructed QFuture counts as finished and cancelled and carries no result, so
    // stat() and save() are here only to satisfy the interface.
    QFuture<StatResult> stat() const override { return {}; }
    QFuture<SaveResult> save(const QByteArray&, const std::optional<DocumentStamp>&, const DocumentPayload&,
                             bool) const override {
        return {};
    }
    // Answers the oldest pending load, or the one at `index`.
    void answer(const LoadResult& result, size_t index = 0) const {
        // The local shared_ptr keeps the promise alive once it has left the queue. at() throws if
        // no load is pending at that index, so a wrong index shows up at once.
        auto promise = pending.at(index);
        // Removal comes before the result is delivered, so code that runs from finish() and asks
        // for another load finds a consistent queue. Later entries move down by one: after index 1
        // of two is answered, the older load is still at 0.
        pending.erase(pending.begin() + qsizetype(index));
        promise->addResult(result);
        promise->finish();
    }

    // load() is const in the interface, so the counter and the queue it changes have to be
    // mutable.
    mutable int loads = 0;
    mutable std::deque<std::shared_ptr<QPromise<LoadResult>>> pending;
    // Read anew at each load, so a test can change the answer between loads of the same document.
    // Empty means the test calls answer() itself.
    std::optional<LoadResult> autoAnswer;

private:
    DocumentIdentity m_identity;
};

// The defaulted comparison lets a test check name and parameters together, so an unexpected extra
// parameter fails as well.
struct SentEvent {
    QString name;
    AnalyticsParameters parameters;
    bool operator==(const SentEvent&) const = default;
};

class RecordingSeam : public AnalyticsSeam {
public:
    bool isActive() const override { return true; }
    void send(const QString& name, const AnalyticsParameters& parameters) override {
        sent.push_back({name, parameters});
    }
    std::vector<SentEvent> sent;
};

// The default size of -2 means "use the length of the data". Any other value, -1 included, goes
// into the stamp as given, so a test can make the stamp disagree with the bytes.
LoadedDocument loaded(const QByteArray& data, qint64 size = -2) {
    LoadedDocument doc;
    doc.data = data;
    doc.stamp.size = size == -2 ? data.size() : size;
    doc.payload = DocumentPayload::posix(0644);
    return doc;
}

DocumentError failure(DocumentError::Kind kind, const QString& message) {
    DocumentError error;
    error.kind = kind;
    error.message = message;
    return error;
}

// The database's readers, as the shell installs them.
GeometryReaders databaseReaders() {
    // Wraps one of the database's parsers, which take a span of bytes, as a reader that takes a
    // QByteArray and returns the editor's own geometry type. The parser is captured by value, so
    // the reader stays usable after this function returns.
    const auto adapt = [](auto parse) -> GeometryReader {
        return [parse](const QByteArray& data) -> std::optional<DocumentGeometry> {
            // The span borrows the bytes of the QByteArray without copying them and is valid only
            // during this call. The result is built from copied values and holds no pointer into
            // the data.
            const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                                      size_t(data.size()));
            const std::optional<Geometry> g = parse(bytes);
            // Bytes the parser does not accept give an empty result, not an empty geometry, so the
            // two stay distinguishable.
            if (!g) return std::nullopt;
            DocumentGeometry out;
            out.typeName = QString::fromStdString(g->typeName);
            out.srid = g->srid;
            for (const auto& ring : g->rings) {
                DocumentGeometry::Ring r;
                for (const auto& c : ring.points) r.points.append(QPointF(c.x, c.y));
                r.isClosed = ring.isClosed;
                out.rings.append(r);
            }
            for (const auto& c : g->points) out.points.append(QPointF(c.x, c.y));
            return out;
        };
    };
    // The readers are matched by position: SpatiaLite, MySQL, then WKB.
    return {adapt(&Geometry::fromSpatialiteBlob), adapt(&Geometry::fromMysqlGeometry), adapt(&Geometry::fromWkb)};
}

// Runs the event loop in slices of up to 10 ms instead of blocking, so that work posted to this
// thread can still finish the future. It gives up after 60 seconds.
void settle(const QFuture<void>& future) {
    QElapsedTimer timer;
    timer.start();
    while (!future.isFinished() && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // In a void helper, ASSERT_TRUE returns from the helper alone. The calling test goes on after
    // a timeout, and its own checks then run against an unfinished document.
    ASSERT_TRUE(future.isFinished());
}

// Preferences and the installed analytics seam outlive a single test, so this fixture resets both
// before and after each one. GoogleTest builds a new fixture object per test, so each starts with
// an empty recorder.
class EditorDocumentTest : public ::testing::Test {
protected:
    // Removing the keys makes the preferences unset, which is not the same as storing a default
    // value. A test that writes another preference must add its key here, or the value leaks into
    // later tests.
    void SetUp() override {
        for (const char* key : {"editorLargeFileBehavior", "editorDefaultEncoding", "editorSyntaxHighlighting",
                                "editorFontName", "editorFontSize"})
            prefs().defaults().remove(QString::fromLatin1(key));
        AnalyticsSeam::install(seam);
    }
    void TearDown() override {
        AnalyticsSeam::install(std::make_shared<AnalyticsSeam>());
        SetUp();
        // SetUp() clears the preferences but also puts the recording seam back, so a plain one has
        // to be installed after it. Otherwise this test's recorder would stay installed when the
        // test is over.
        AnalyticsSeam::install(std::make_shared<AnalyticsSeam>());
    }
    static OrvelPreferences& prefs() { return OrvelPreferences::shared(); }

    std::shared_ptr<RecordingSeam> seam = std::make_shared<RecordingSeam>();
};

TEST_F(EditorDocumentTest, OpenAppliesTheSizeLimitsBeforeAskingTheBackend) {
    using K = DocumentLoadState::Kind;
    // One row is one call of open(): the size announced, the preference and the confirmation go
    // in, and the state, the number of loads, the error text and the event come out.
    struct Case {
        // The size the caller claims in bytes, or -1 if it is not known. The scripted backend
        // answers with five bytes of text whatever is announced, so the outcome depends on the
        // claim alone.
        qint64 announced;
        std::optional<QString> behavior;  // none: unset
        bool confirmed;
        K outcome;
        bool loads;
        QString message;
        QString hint;
        QString sentEvent;  // "" for none
    };
    // Sizes are shown in decimal megabytes: 67108865 / 1000000 gives 67.1. The limit of 67108864
    // bytes rounds to the same figure, which is why a file one byte over shows 67.1 MB in both the
    // message and the hint.
    const QString tooLargeMessage = QStringLiteral("\u201Cbig.bin\u201D is 67.1 MB, which is too large to edit here.");
    const QString tooLargeHint =
        QStringLiteral("The limit is 67.1 MB. Download it instead, or open it in another app.");
    const QString refusedMessage =
        QStringLiteral("\u201Cbig.bin\u201D is 10.0 MB, and Settings is set not to open files this large.");
    const QString refusedHint =
        QStringLiteral("Download it instead, or change \u201CLarge files\u201D in Settings > Editor.");
    // The rows pin the order of the rules. The hard limit comes first and confirmation does not
    // lift it (70000000, confirmed). Confirmation does override "refuse" (60000000). From 8388609
    // bytes the preference counts, and an unset, empty or unknown value such as "Refuse" with a
    // capital asks for confirmation. A size of -1 passes the check even under "refuse".
    const std::vector<Case> cases = {
        {67108864, QStringLiteral("openReduced"), false, K::ready, true, {}, {}, QStringLiteral("FeatureUsed")},
        {67108864, std::nullopt, true, K::ready, true, {}, {}, QStringLiteral("FeatureUsed")},
        {67108865, std::nullopt, false, K::unavailable, false, tooLargeMessage, tooLargeHint,
         QStringLiteral("FeatureFailed")},
        {8388608, std::nullopt, false, K::ready, true, {}, {}, QStringLiteral("FeatureUsed")},
        {-1, QStringLiteral("refuse"), false, K::ready, true, {}, {}, QStringLiteral("FeatureUsed")},
        {8388609, std::nullopt, false, K::needsConfirmation, false, {}, {}, {}},
        {8388609, QStringLiteral(""), false, K::needsConfirmation, false, {}, {}, {}},
        {8388609, QStringLiteral("Refuse"), false, K::needsConfirmation, false, {}, {}, {}},
        {8388609, QStringLiteral("warn"), false, K::needsConfirmation, false, {}, {}, {}},
        {10000000, QStringLiteral("openReduced"), false, K::ready, true, {}, {}, QStringLiteral("FeatureUsed")},
        {10000000, QStringLiteral("refuse"), false, K::unavailable, false, refusedMessage, refusedHint,
         QStringLiteral("FeatureFailed")},
        {60000000, QStringLiteral("refuse"), true, K::ready, true, {}, {}, QStringLiteral("FeatureUsed")},
        {70000000, std::nullopt, true, K::unavailable, false,
         QString(tooLargeMessage).replace(QStringLiteral("67.1"), QStringLiteral("70.0")), tooLargeHint,
         QStringLiteral("FeatureFailed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3")
                         .arg(c.announced)
                         .arg(c.behavior.value_or(QStringLiteral("<unset>")))
                         .arg(c.confirmed)
                         .toStdString());
        if (c.behavior)
            prefs().setString(*c.behavior, QStringLiteral("editorLargeFileBehavior"));
        else
            prefs().defaults().remove(QStringLiteral("editorLargeFileBehavior"));
        // The rows share one recorder, so without this the count below would include events of
        // earlier rows.
        seam->sent.clear();
        auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/srv/big.bin"));
        backend->autoAnswer = loaded("text\n");
        EditorDocument doc(backend);
        settle(doc.open(c.announced, c.confirmed));
        EXPECT_EQ(doc.loadState().kind, c.outcome);
        EXPECT_EQ(backend->loads, c.loads ? 1 : 0);
        if (c.outcome == K::needsConfirmation) {
            // The state carries the announced size, so comparing the whole state checks the number
            // as well as the kind.
            EXPECT_EQ(doc.loadState(), DocumentLoadState::needsConfirmation(c.announced));
        }
        if (c.outcome == K::unavailable) {
            EXPECT_EQ(doc.loadState().error->kind, DocumentError::Kind::tooLarge);
            EXPECT_EQ(doc.loadState().error->message, c.message);
            EXPECT_EQ(doc.loadState().error->hint, std::optional<QString>(c.hint));
            EXPECT_FALSE(doc.loadState().error->remoteStamp);
        }
        // Asking for confirmation is neither a success nor a failure, so it sends no event.
        if (c.sentEvent.isEmpty()) {
            EXPECT_TRUE(seam->sent.empty());
        } else {
            // An assertion rather than an expectation, because the next lines index into the
            // vector.
            ASSERT_EQ(seam->sent.size(), 1u);
            EXPECT_EQ(seam->sent[0].name, c.sentEvent);
            EXPECT_EQ(seam->sent[0].parameters.value(QStringLiteral("Feature")), QStringLiteral("file-open"));
            EXPECT_EQ(seam->sent[0].parameters.value(QStringLiteral("Provider")), QStringLiteral("local"));
            if (c.outcome == K::unavailable) {
                EXPECT_EQ(seam->sent[0].parameters.value(QStringLiteral("ErrorClass")), QStringLiteral("too-large"));
            }
        }
    }
}

TEST_F(EditorDocumentTest, LoadedBytesOverTheLimitAreRefusedAfterLoading) {
    auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/a/huge.txt"));
    // With -1 announced, the check before loading has nothing to judge, so the limit has to be
    // applied again to the bytes that arrive. One byte over is enough to be refused.
    backend->autoAnswer = loaded(QByteArray(EditorDocument::sizeLimit + 1, 'a'));
    EditorDocument doc(backend);
    settle(doc.open(-1, false));
    ASSERT_EQ(doc.loadState().kind, DocumentLoadState::Kind::unavailable);
    EXPECT_EQ(doc.loadState().error->message,
              QStringLiteral("\u201Chuge.txt\u201D turned out to be 67.1 MB, which is too large to edit here."));
    EXPECT_EQ(doc.loadState().error->hint, std::optional<QString>(QStringLiteral("The limit is 67.1 MB.")));
    // The size of the refused data is still reported although none of it reaches the storage.
    // Compare the local backend's refusal, where no bytes were delivered and the size stays 0.
    EXPECT_EQ(doc.byteSize(), EditorDocument::sizeLimit + 1);
    EXPECT_TRUE(doc.storage()->isEmpty());
}

TEST_F(EditorDocumentTest, LocalFilesOpenWithinTheLimits) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Makes a file of exactly the given size that starts with "hello\n". A size of 6 leaves that
    // text whole, while 70000000 extends the file past the limit.
    const auto fileOf = [&](const QString& name, qint64 size) -> QString {
        const QString path = dir.filePath(name);
        QFile file(path);
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void and this
        // lambda returns the path.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("hello\n");
        EXPECT_TRUE(file.resize(size));  // sparse: no real bytes written
        return path;
    };
    const QString small = fileOf(QStringLiteral("small.txt"), 6);
    const QString large = fileOf(QStringLiteral("large.txt"), 70000000);

    EditorDocument smallDoc(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(small)));
    settle(smallDoc.open(6, false));
    EXPECT_EQ(smallDoc.loadState(), DocumentLoadState::ready());
    EXPECT_EQ(smallDoc.storage()->toPlainText(), QStringLiteral("hello\n"));

    // The size is unknown up front: the backend refuses before reading.
    EditorDocument largeDoc(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(large)));
    settle(largeDoc.open(-1, false));
    ASSERT_EQ(largeDoc.loadState().kind, DocumentLoadState::Kind::unavailable);
    EXPECT_EQ(largeDoc.loadState().error->kind, DocumentError::Kind::tooLarge);
    EXPECT_EQ(largeDoc.byteSize(), 0);
}

TEST_F(EditorDocumentTest, JudgesTheLoadedBytes) {
    // 2 MiB of text exactly, and one byte more.
    const QByteArray line = "let x = 1;\n";
    // Integer division leaves a remainder: 2097152 / 11 is 190650 whole lines, or 2097150 bytes.
    // The two spaces appended next bring the text exactly to the limit.
    QByteArray atLimit = line.repeated(EditorDocument::reducedModeLimit / line.size());
    atLimit.append(QByteArray(EditorDocument::reducedModeLimit - atLimit.size(), ' '));
    const QByteArray overLimit = atLimit + " ";
    struct TextCase {
        QByteArray data;
        bool reduced;
    };
    // The limit itself still gets full features; one byte more gives reduced mode. Both sizes stay
    // below the confirmation threshold, so the open goes straight to ready.
    for (const TextCase& c : {TextCase{atLimit, false}, TextCase{overLimit, true}}) {
        SCOPED_TRACE(c.data.size());
        auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/p/app.js"));
        backend->autoAnswer = loaded(c.data);
        EditorDocument doc(backend);
        settle(doc.open(c.data.size(), false));
        EXPECT_EQ(doc.loadState(), DocumentLoadState::ready());
        EXPECT_EQ(doc.isReducedFeatureMode(), c.reduced);
        EXPECT_EQ(doc.highlighter().isEnabled(), !c.reduced);
        // Reduced mode keeps no copy of the saved text, but its length is still known and the
        // language is still detected.
        EXPECT_EQ(doc.savedText().has_value(), !c.reduced);
        EXPECT_EQ(doc.byteSize(), c.data.size());
        EXPECT_EQ(doc.savedLength(), c.data.size());
        EXPECT_EQ(doc.language(), SyntaxLanguage::javascript);
    }

    // Not text: each ends in its own state and leaves the text of the earlier load alone.
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452") + QByteArray(64, '\0');
    // The length is passed because construction from a plain C string would stop at the first null
    // byte and keep just "abc". The result is 9 * 20 = 180 bytes.
    const QByteArray nul = QByteArray("abc\0\0\0def", 9).repeated(20);
    // A SpatiaLite point (1, 2) in SRID 4326: header, MBR, marker, WKB body, end mark.
    QByteArray spatial = QByteArray::fromHex("0001e6100000") + QByteArray(32, '\0') + QByteArray::fromHex("7c01000000");
    const double xy[2] = {1, 2};
    spatial.append(reinterpret_cast<const char*>(xy), sizeof xy).append(char(0xfe));
    // The readers are installed globally, not per document, so they have to be in place before the
    // loads below.
    GeometryReading::install(databaseReaders());
    // The fields go by position: type name, SRID, rings, points. A point has no rings, hence the
    // empty braces.
    const DocumentGeometry point{QStringLiteral("Point"), 4326, {}, {QPointF(1, 2)}};
    struct BinaryCase {
        QByteArray data;
        DocumentLoadState state;
        bool image;
    };
    // All three inputs contain null bytes, so the rows also show precedence: image and geometry
    // are recognised before null bytes make the data not editable.
    for (const BinaryCase& c :
         {BinaryCase{png, DocumentLoadState::image(ImageFormat::png, png.size()), true},
          BinaryCase{spatial, DocumentLoadState::geometryValue(point, spatial.size()), false},
          BinaryCase{nul, DocumentLoadState::notEditable(BinaryVerdict::containsNullBytes, nul.size()), false}}) {
        auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/p/file.dat"));
        EditorDocument doc(backend);
        // A text load comes first so there is a text, a baseline and a dirty flag for the second
        // load to leave untouched.
        backend->autoAnswer = loaded("first\n", 6);
        settle(doc.open(-1, false));
        doc.setDirty(true);
        const auto baseline = doc.baseline();
        // The stamp claims 999 bytes, which matches none of the inputs. The expected states hold
        // the real length, so the size must come from the data, and a baseline taken from this
        // load would differ from the one saved above.
        backend->autoAnswer = loaded(c.data, 999);
        settle(doc.load());
        EXPECT_EQ(doc.loadState(), c.state);
        // The bytes stay available for all three kinds; imageData() is filled for the image alone.
        EXPECT_EQ(doc.rawData(), std::optional<QByteArray>(c.data));
        EXPECT_EQ(doc.imageData().has_value(), c.image);
        EXPECT_EQ(doc.storage()->toPlainText(), QStringLiteral("first\n"));
        EXPECT_EQ(doc.baseline(), baseline);
        EXPECT_TRUE(doc.isDirty());
    }
    // Without the database's readers a spatial value is only bytes.
    GeometryReading::install({});
    auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/p/shape.bin"));
    backend->autoAnswer = loaded(spatial);
    EditorDocument doc(backend);
    settle(doc.open(-1, false));
    EXPECT_EQ(doc.loadState(), DocumentLoadState::notEditable(BinaryVerdict::containsNullBytes, spatial.size()));
}

TEST_F(EditorDocumentTest, DecodesWithThePreferredEncodingAndKeepsLineEndings) {
    prefs().setString(QStringLiteral("windows1252"), QStringLiteral("editorDefaultEncoding"));
    auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/w/notes.txt"));
    backend->autoAnswer = loaded(QByteArray("caf\xe9 \x80\r\nline two\r\n"));
    EditorDocument doc(backend);
    settle(doc.open(-1, false));
    ASSERT_EQ(doc.loadState(), DocumentLoadState::ready());
    EXPECT_EQ(doc.encoding(), TextEncoding::windows1252);
    EXPECT_EQ(doc.lineEnding(), LineEndingStyle::crlf);
    EXPECT_FALSE(doc.hadMixedLineEndings());
    // The storage holds plain line feeds; the CRLF style survives only in lineEnding().
    EXPECT_EQ(doc.storage()->toPlainText(), QStringLiteral("caf\u00e9 \u20ac\nline two\n"));
    EXPECT_FALSE(doc.storage()->toPlainText().contains(QLatin1Char('\r')));
}

TEST_F(EditorDocumentTest, LoadingInstallsTextAndReloadsKeepAChosenLanguage) {
    auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/srv/run.py"), DocumentProvider::sftp);
    backend->autoAnswer = loaded("print('\u00e9')\n");
    EditorDocument doc(backend);
    settle(doc.open(-1, false));
    ASSERT_EQ(doc.loadState(), DocumentLoadState::ready());
    EXPECT_EQ(doc.language(), SyntaxLanguage::python);
    // Installing loaded text must not become an undo step, or the first undo would take the user
    // back to an empty document.
    EXPECT_FALSE(doc.storage()->isUndoAvailable());
    EXPECT_FALSE(doc.isDirty());
    // The saved length counts UTF-16 units, not bytes: this text has 11 characters but takes 12
    // bytes in UTF-8. The ASCII texts elsewhere cannot show the difference.
    EXPECT_EQ(doc.savedLength(), QStringLiteral("print('\u00e9')\n").size());
    EXPECT_EQ(doc.payload(), DocumentPayload::posix(0644));
    EXPECT_EQ(doc.saveState(), DocumentSaveState::idle());

    // Installed text ends a failed save's state too.
    doc.setSaveState(DocumentSaveState::failed(failure(DocumentError::Kind::server, QStringLiteral("earlier"))));
    settle(doc.load());
    EXPECT_EQ(doc.saveState(), DocumentSaveState::idle());

    // A detected language is detected again; a chosen one stays.
    backend->autoAnswer = loaded("#!/bin/bash\necho hi\n");
    settle(doc.load());
    // The file is named run.py, and detection lets that win over the bash line at the top of the
    // new text.
    EXPECT_EQ(doc.language(), SyntaxLanguage::python);
    // The second argument marks the language as chosen, which is what stops later loads from
    // detecting it again.
    doc.setLanguage(SyntaxLanguage::json, true);
    settle(doc.load());
    EXPECT_EQ(doc.language(), SyntaxLanguage::json);
    EXPECT_TRUE(doc.languageIsOverridden());
    EXPECT_EQ(doc.highlighter().language(), SyntaxLanguage::json);

    // A failed reload shows the backend's message and keeps the text, stamp and dirty flag.
    doc.storage()->setPlainText(QStringLiteral("edited"));
    doc.setDirty(true);
    const auto baseline = doc.baseline();
    backend->autoAnswer = failure(DocumentError::Kind::connectivity, QStringLiteral("The server went away."));
    settle(doc.load());
    EXPECT_EQ(doc.loadState(), DocumentLoadState::unavailable(failure(DocumentError::Kind::connectivity,
                                                                      QStringLiteral("The server went away."))));
    EXPECT_EQ(doc.storage()->toPlainText(), QStringLiteral("edited"));
    EXPECT_EQ(doc.baseline(), baseline);
    EXPECT_TRUE(doc.isDirty());

    // Only the open reported: loads never do.
    ASSERT_EQ(seam->sent.size(), 1u);
    // Four loads followed the open, the last of them a failure, and none added an event. Comparing
    // the whole event also proves that a success carries no further parameters.
    EXPECT_EQ(seam->sent[0], (SentEvent{QStringLiteral("FeatureUsed"),
                                        {{QStringLiteral("Feature"), QStringLiteral("file-open")},
                                         {QStringLiteral("Provider"), QStringLiteral("sftp")}}}));
}

TEST_F(EditorDocumentTest, TheLineTableMadeBesideTheStorageIsTheOneARebuildMakes) {
    // Texts whose lines the storage keeps as they are, and texts where it does not: CRs, a long
    // line in pieces, characters it holds stand-ins for, an empty text.
    const QByteArray texts[] = {
        "int a; /* open\nstill */ int b;\n\n#include <x.h>\n\"s\\\"t\"\n",
        "one\r\ntwo /* c\r\n d */ x\rlast\n",
        QByteArray("int x = 1;\n") + QByteArray(5000, 'a') + " /* c\nd */\n",
        "a \xe2\x80\xa9 /* b\n\xef\xb7\x90 */ c\xe2\x80\xa8"
        "d\n",
        "",
        "no line end /* at all",
    };
    for (const QByteArray& text : texts) {
        // A language chosen before the first open must be used for the line table from the start.
        // Otherwise the table would hold the states for C, which main.c is detected as.
        for (const bool chosen : {false, true}) {
            SCOPED_TRACE(text.toStdString() + (chosen ? " (language chosen)" : ""));
            auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/src/main.c"));
            backend->autoAnswer = loaded(text);
            EditorDocument doc(backend);
            if (chosen) doc.setLanguage(SyntaxLanguage::cpp, true);
            settle(doc.open(-1, false));
            ASSERT_EQ(doc.loadState(), DocumentLoadState::ready());
            // The texts are far below the reduced mode limit. With highlighting off, the
            // comparison below would prove nothing.
            ASSERT_TRUE(doc.highlighter().isEnabled());
            // A second highlighter on the same storage computes the table from the text as the
            // storage finally holds it. Line starts and line states must both agree, or
            // highlighting would begin at wrong places or in wrong states, such as inside a
            // comment that has ended.
            DocumentHighlighting rebuilt(doc.storage());
            rebuilt.setLanguage(doc.language());
            rebuilt.rehighlightAll();
            EXPECT_EQ(doc.highlighter().language(), chosen ? SyntaxLanguage::cpp : SyntaxLanguage::c);
            EXPECT_EQ(doc.highlighter().lineStarts(), rebuilt.lineStarts());
            EXPECT_TRUE(doc.highlighter().lineStartStates() == rebuilt.lineStartStates());
        }
    }
}

TEST_F(EditorDocumentTest, AnOlderLoadFinishingLastChangesNothing) {
    auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/a/b.txt"));
    EditorDocument doc(backend);
    const QFuture<void> older = doc.open(-1, false);
    const QFuture<void> newer = doc.load();
    // Both loads have to be waiting at once, since index 1 below stands for the newer one.
    ASSERT_EQ(backend->pending.size(), 2u);
    backend->answer(loaded("newer\n"), 1);
    settle(newer);
    backend->answer(loaded("older text\n"));
    // The outdated load changes nothing, yet its future must still finish, or a caller waiting on
    // it would hang.
    settle(older);
    EXPECT_EQ(doc.storage()->toPlainText(), QStringLiteral("newer\n"));
    // 6 is the length of "newer\n"; the older answer would have made it 11.
    EXPECT_EQ(doc.byteSize(), 6);
    EXPECT_EQ(doc.loadState(), DocumentLoadState::ready());

    // Also when the older one fails late.
    const QFuture<void> first = doc.load();
    const QFuture<void> second = doc.load();
    backend->answer(loaded("second\n"), 1);
    settle(second);
    backend->answer(failure(DocumentError::Kind::notFound, QStringLiteral("gone")));
    settle(first);
    EXPECT_EQ(doc.loadState(), DocumentLoadState::ready());
    EXPECT_EQ(doc.storage()->toPlainText(), QStringLiteral("second\n"));
    // The first load came from open(), which normally reports. Since a newer load overtook it, its
    // outcome is not sent either.
    EXPECT_TRUE(seam->sent.empty());
}

TEST_F(EditorDocumentTest, CancelledOpenSendsNothing) {
    auto backend = std::make_shared<ScriptedBackend>(QStringLiteral("/a/b.txt"), DocumentProvider::s3);
    backend->autoAnswer = failure(DocumentError::Kind::cancelled, QStringLiteral("Cancelled."));
    EditorDocument doc(backend);
    settle(doc.open(-1, false));
    // Cancelling still leaves the document unavailable; just the event is left out.
    EXPECT_EQ(doc.loadState().kind, DocumentLoadState::Kind::unavailable);
    EXPECT_TRUE(seam->sent.empty());

    backend->autoAnswer = failure(DocumentError::Kind::authentication, QStringLiteral("No."));
    settle(doc.open(-1, false));
    // The recorder is not cleared between the two opens, so a count of one covers both: nothing
    // for the cancelled open, one event for the failed sign-in.
    ASSERT_EQ(seam->sent.size(), 1u);
    EXPECT_EQ(seam->sent[0].parameters.value(QStringLiteral("ErrorClass")), QStringLiteral("auth-failed"));
    EXPECT_EQ(seam->sent[0].parameters.value(QStringLiteral("Provider")), QStringLiteral("s3"));
}

TEST_F(EditorDocumentTest, DisplayNameAndFont) {
    // A trailing slash is ignored, so "/a/dir/" gives "dir". A path of slashes alone shows as a
    // single slash, and an empty path gives an empty name.
    for (const auto& [path, name] :
         std::vector<std::pair<QString, QString>>{{QStringLiteral("/a/b.txt"), QStringLiteral("b.txt")},
                                                  {QStringLiteral("/"), QStringLiteral("/")},
                                                  {QString(), QString()},
                                                  {QStringLiteral("/a/dir/"), QStringLiteral("dir")},
                                                  {QStringLiteral("//"), QStringLiteral("/")},
                                                  {QStringLiteral("name"), QStringLiteral("name")}}) {
        EditorDocument doc(std::make_shared<ScriptedBackend>(path));
        EXPECT_EQ(doc.displayName(), name) << path.toStdString();
    }

    prefs().setDouble(5, QStringLiteral("editorFontSize"));
    prefs().setString(QStringLiteral("No Such Family Zq"), QStringLiteral("editorFontName"));
    const QFont font = editorFont();
    // The stored size of 5 is not used: the font comes out as if 12.5 were set, at 12.5 * 0.75 =
    // 9.375 points. The later 16 is accepted and gives 12.
    EXPECT_DOUBLE_EQ(font.pointSizeF(), 12.5 * 0.75);
    // QFontInfo tells which family is really used, whereas QFont would just repeat the name asked
    // for. An unknown family must end up as the standard monospace one.
    EXPECT_EQ(QFontInfo(font).family(), QFontInfo(monospaceFont()).family());
    prefs().setDouble(16, QStringLiteral("editorFontSize"));
    EXPECT_DOUBLE_EQ(editorFont().pointSizeF(), 12.0);
}

TEST_F(EditorDocumentTest, LoadStatesCompareByTheirCaseValues) {
    // Two unavailable states are equal even if their hints differ. A test that cares about the
    // hint must check it separately, as the size limit tests do.
    EXPECT_EQ(DocumentLoadState::unavailable(failure(DocumentError::Kind::server, QStringLiteral("m"))),
              DocumentLoadState::unavailable([] {
                  auto e = failure(DocumentError::Kind::server, QStringLiteral("m"));
                  e.hint = QStringLiteral("other hint");
                  return e;
              }()));
    EXPECT_NE(DocumentLoadState::needsConfirmation(1), DocumentLoadState::needsConfirmation(2));
    EXPECT_NE(DocumentLoadState::image(ImageFormat::png, 3), DocumentLoadState::image(ImageFormat::gif, 3));
    EXPECT_NE(DocumentLoadState::ready(), DocumentLoadState::loading());
    DocumentGeometry a{QStringLiteral("Point"), 4326, {}, {QPointF(1, 2)}};
    DocumentGeometry b = a;
    // A single differing field inside the geometry is enough to make the states unequal, even at
    // the same byte size.
    b.srid = 0;
    EXPECT_NE(DocumentLoadState::geometryValue(a, 5), DocumentLoadState::geometryValue(b, 5));
    EXPECT_EQ(documentErrorClass(DocumentError::Kind::tooLarge), std::optional<QString>(QStringLiteral("too-large")));
    // A cancelled operation has no error class, in line with its not being reported as a failure.
    EXPECT_EQ(documentErrorClass(DocumentError::Kind::cancelled), std::nullopt);
}

// Needs no fixture, because it installs its own recorder and reads no preferences. The two calls
// differ in feature and provider too, so the one recorded event shows which call sent it.
TEST(DocumentFeatureFailure, OneEventWithProviderAndClassNoneWhenCancelled) {
    auto recorder = std::make_shared<orveltest::RecordingAnalytics>();
    AnalyticsSeam::install(recorder);
    sendDocumentFeatureFailure(QStringLiteral("file-open"), QStringLiteral("sftp"), DocumentError::Kind::readOnly);
    sendDocumentFeatureFailure(QStringLiteral("file-save"), QStringLiteral("local"), DocumentError::Kind::cancelled);
    // Uninstalled before the checks, because a failing ASSERT leaves the test at once and would
    // otherwise leave the recorder installed.
    AnalyticsSeam::install(nullptr);
    ASSERT_EQ(recorder->events.size(), 1);
    EXPECT_EQ(recorder->events[0].first, QStringLiteral("FeatureFailed"));
    EXPECT_EQ(recorder->events[0].second,
              (AnalyticsParameters{{"Feature", "file-open"}, {"Provider", "sftp"}, {"ErrorClass", "read-only"}}));
}

}  // namespace editor_document_test
