// The workspace scan's shared parsers, the .env scanner and every credential scanner on any file
// text; the first byte's low three bits pick the reader, its top bit reads the rest as raw UTF-16
// units (lone surrogates included), and for all scanners bits 3 to 6 pick the file name. Besides
// crashes, each checks what it promises: parsed databases have a host and a kind, assignments
// are pieces of their line, every finding comes from the file's path, has the shape of its kind,
// and merges into no more findings than it had.
#include "FuzzInput.h"
#include "workspace/scan/CredentialScanner.h"
#include "workspace/scan/DotEnvScanner.h"
#include "workspace/scan/ScanText.h"
#include "workspace/scan/WorkspaceScanEngine.h"

namespace {

// What every scanner's finding holds, whatever the text.
void checkFinding(const ScanFinding& f, const QString& path) {
    FUZZ_CHECK(f.source == path);
    FUZZ_CHECK(!f.detectedByAI && !f.aiVerdict && !f.aiConfidence);
    FUZZ_CHECK(!f.dedupKey().isEmpty());
    switch (f.kind) {
    case ScanFindingKind::database:
        FUZZ_CHECK(f.connectionKind && f.fields.host && f.selectedByDefault);
        FUZZ_CHECK(f.subtitle == f.databaseSummary());
        break;
    case ScanFindingKind::cloudStorage:
        FUZZ_CHECK(f.connectionKind == ConnectionKind::s3 && (f.username || f.fields.bucket));
        break;
    case ScanFindingKind::secret:
        FUZZ_CHECK(!f.connectionKind && !f.username && f.fields == ConnectionFields{});
        FUZZ_CHECK(f.secretValue && !f.secretValue->isEmpty());
        break;
    default:
        FUZZ_CHECK(false);  // scanners find logins and secrets, never repositories
    }
}

const char* const fileNames[16] = {"wp-config.php",
                                   "appsettings.json",
                                   "web.config",
                                   "database.yml",
                                   "settings.py",
                                   "docker-compose.yml",
                                   "knexfile.js",
                                   "ormconfig.json",
                                   "local.properties",
                                   "GoogleService-Info.plist",
                                   "google-services.json",
                                   "credentials",
                                   "Appfile",
                                   "k.txt",
                                   "app.env",
                                   "index.php"};

void checkDatabase(const std::optional<ScanFinding>& f) {
    if (!f) return;
    FUZZ_CHECK(f->kind == ScanFindingKind::database);
    FUZZ_CHECK(f->connectionKind.has_value());
    FUZZ_CHECK(f->fields.host && !f->fields.host->isEmpty());
    FUZZ_CHECK(f->selectedByDefault && !f->detectedByAI);
    FUZZ_CHECK(f->dedupKey().startsWith(QLatin1String("db:")));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzinput::Input in{data, size};
    const std::uint8_t choice = in.choice();
    const QString text = in.text(choice & 0x80);
    switch (choice % 8) {
    case 0:
        checkDatabase(WorkspaceScanEngine::parseConnectionURL(text));
        break;
    case 1:
        checkDatabase(WorkspaceScanEngine::parseConnectionString(text));
        break;
    case 2: {
        const QString bare = WorkspaceScanEngine::unquote(text);
        FUZZ_CHECK(text.contains(bare));
        for (const QString& line : ScanText::lines(text)) {
            FUZZ_CHECK(!line.isEmpty() && !ScanText::isBlank(line.front()) && !ScanText::isBlank(line.back()));
            if (const auto a = ScanText::splitAssignment(line)) {
                FUZZ_CHECK(!a->value.isEmpty() && line.endsWith(a->value));
                FUZZ_CHECK(line.contains(a->key));
            }
            if (const auto n = ScanText::decimal(line)) FUZZ_CHECK(QString::number(*n).size() <= line.size());
        }
        break;
    }
    case 3: {
        const ScanText::Variables defines = WorkspaceScanEngine::phpDefines(text);
        for (const auto& [name, value] : defines.entries()) {
            FUZZ_CHECK(!name.isEmpty() && name == ScanText::upper(name));
            FUZZ_CHECK(text.contains(value));
        }
        break;
    }
    case 4: {
        const QString path = QStringLiteral("sub/.env");
        const QList<ScanFinding> found = DotEnvScanner().scan(text, QStringLiteral(".env"), path);
        for (const ScanFinding& f : found) {
            FUZZ_CHECK(f.source == path);
            FUZZ_CHECK(!f.detectedByAI && !f.aiVerdict && !f.aiConfidence);
            FUZZ_CHECK(f.kind != ScanFindingKind::secret || !f.selectedByDefault);
            FUZZ_CHECK(!f.dedupKey().isEmpty());
        }
        FUZZ_CHECK(WorkspaceScanEngine::deduplicate(found).size() <= found.size());
        break;
    }
    case 5: {
        // A file name and its path: the registry's rules and the configuration-file
        // test.
        const qsizetype cut = text.indexOf(u'\n');
        const QString name = cut < 0 ? text : text.left(cut);
        const QString path = cut < 0 ? text : text.mid(cut + 1);
        for (const auto& scanner : WorkspaceScanEngine::scanners()) (void)scanner->applies(name, path);
        (void)WorkspaceScanEngine::isConfigLikeFile(name, path);
        (void)WorkspaceScanEngine::relativePath(path, name);
        (void)WorkspaceScanEngine::keyStoreFinding(name, path, path);
        (void)WorkspaceScanEngine::branchOfHead(text);
        break;
    }
    case 6: {
        // A pattern (the first line) over the rest: compiled or not, bounded in
        // time.
        const qsizetype cut = text.indexOf(u'\n');
        if (cut < 0) break;
        if (const auto m = ScanText::firstMatch(text.left(cut), text.mid(cut + 1)))
            FUZZ_CHECK(text.mid(cut + 1).contains(m->whole));
        break;
    }
    default: {
        // One file, every scanner's scan.
        const QString name = QString::fromLatin1(fileNames[(choice >> 3) & 0x0f]);
        const QString path = QStringLiteral("x/config/.aws/") + name;
        for (const auto& scanner : WorkspaceScanEngine::scanners()) {
            const QList<ScanFinding> found = scanner->scan(text, name, path);
            for (const ScanFinding& f : found) checkFinding(f, path);
            FUZZ_CHECK(WorkspaceScanEngine::deduplicate(found).size() <= found.size());
        }
        break;
    }
    }
    return 0;
}
