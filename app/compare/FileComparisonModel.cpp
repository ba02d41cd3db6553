/*
 * Loads the two files of a text comparison, recomputes its rows, and lets changes be copied from
 * one side to the other, saved or discarded. start, changed options and edits lead to run, which
 * reads the texts on a worker when none are held and passes them to align. align either computes
 * new rows on a worker or falls back to the comparison handed in. m_generation drops answers that
 * a newer run has overtaken, while m_revision counts states of the texts, so rows older than the
 * texts can be told apart. publish keeps the shared edit state informed about unsaved sides.
 */
#include "compare/FileComparisonModel.h"

#include <QCryptographicHash>

#include "common/FreedMemory.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/PreferencesHub.h"
#include "common/SafeFile.h"
#include "compare/CompareEditState.h"
#include "compare/diff/DiffPaneModel.h"
#include "compare/FileComparisonModelTesting.h"
#include "compare/diff/UnifiedPatch.h"
#include "connect/CoreCallExecutor.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <QMutex>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QMutex fileComparisonGateMutex;
std::function<void(const DiffOptions&)> fileComparisonGate;

void passGate(const DiffOptions& options) {
    std::function<void(const DiffOptions&)> gate;
    {
        // Copied under the lock and called outside it, so a gate that blocks a worker does not
        // block the setter.
        QMutexLocker lock(&fileComparisonGateMutex);
        gate = fileComparisonGate;
    }
    if (gate) gate(options);
}

// A side this long leaves pages worth giving back once loaded.
constexpr qsizetype kReturnFreedAfter = 1 << 19;

bool storedBool(const DefaultsSuite& suite, const char* key, bool fallback) {
    const QString name = QString::fromLatin1(key);
    // A key that was never stored has to give the fallback, since collapse defaults to true.
    return suite.object(name).isValid() ? suite.boolValue(name) : fallback;
}

// A side's bytes: none when there is no file, nothing at all when it cannot be read.
std::optional<std::optional<QByteArray>> sideBytes(const std::optional<QString>& path) {
    if (!path) return std::optional<QByteArray>();
    // The comparison passed the size check, but the file may have grown or been replaced since.
    // By the name's own bytes: a listed name need not be UTF-8.
    const SafeFile::Opened opened =
        SafeFile::openAt(AT_FDCWD, CompareEngine::pathBytes(*path), SafeFile::Options{SafeFile::Links::follow});
    SafeFile::Read read = opened.isOpen() ? SafeFile::readRest(opened, CompareEngine::kMaxAlignedBytes)
                                          : SafeFile::Read{opened.status(), {}, {}};
    // A file gone since the comparison counts as an absent side; other failures make the side
    // unreadable.
    if (read.failure == SafeFile::Failure::missing) return std::optional<QByteArray>();
    if (!read.ok()) return std::nullopt;
    return std::optional<QByteArray>(std::move(read.bytes));
}

std::optional<FileComparisonModel::LoadedSide> loadSide(const std::optional<QString>& path) {
    using Side = FileComparisonModel::LoadedSide;
    const auto bytes = sideBytes(path);
    if (!bytes) return std::nullopt;
    // An absent file loads as empty text with an empty digest, which hiddenDifference tells from a
    // real one.
    if (!*bytes) return Side{};
    const QByteArray& raw = **bytes;
    const QByteArray digest = QCryptographicHash::hash(raw, QCryptographicHash::Sha256);
    // Stateless makes a sequence cut off at the end an error instead of waiting for more bytes, so
    // such a file falls through to Latin-1.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(raw);
    if (!utf8.hasError()) return Side{text, TextEncoding::utf8, raw.startsWith("\xEF\xBB\xBF"), digest};
    // Latin-1 gives each byte a character, so this cannot fail: a lone byte E9, invalid as UTF-8,
    // becomes U+00E9 and can be written back unchanged.
    return Side{QString::fromLatin1(raw), TextEncoding::isoLatin1, false, digest};
}

bool fileExists(const std::optional<QString>& path) {
    struct stat info {};
    return path && ::stat(CompareEngine::pathBytes(*path).constData(), &info) == 0;
}

QString lastPathComponent(const QString& path) { return QFileInfo(path).fileName(); }

}  // namespace

void setFileComparisonAlignGateForTesting(std::function<void(const DiffOptions&)> gate) {
    QMutexLocker lock(&fileComparisonGateMutex);
    fileComparisonGate = std::move(gate);
}

size_t qHash(const RecomputeKey& key, size_t seed) noexcept {
    return qHashMulti(seed, key.options.ignoreWhitespace, key.options.ignoreLineEndings, key.options.ignoreCase,
                      key.revision);
}

FileComparisonModel::FileComparisonModel(FileComparisonSetup setup, DefaultsSuite& suite, QObject* parent)
    : QObject(parent), m_setup(std::move(setup)), m_suite(suite) {
    readSettings();
    for (auto signal :
         {&PreferencesHub::orvelPreferencesDidChange, &PreferencesHub::orvelPreferencesDidChangeExternally}) {
        connect(&PreferencesHub::instance(), signal, this, [this] {
            const DiffOptions before = m_options;
            readSettings();
            // Style and collapse affect drawing, not the rows, so a recompute waits for changed
            // options. Before start the new values are just kept.
            if (m_started && before != m_options) run();
            announce(&FileComparisonModel::settingsChanged);
        });
    }
}

FileComparisonModel::~FileComparisonModel() {
    // With no unsaved sides published there is nothing of this model's to clear.
    if (m_setup.editState && m_published) m_setup.editState->clearUnsaved();
}

void FileComparisonModel::readSettings() {
    using namespace FileComparisonSettings;
    m_style = DiffPaneModel::storedStyle(m_suite);
    m_collapse = storedBool(m_suite, collapseKey, true);
    m_options.ignoreWhitespace = storedBool(m_suite, ignoreWhitespaceKey, false);
    m_options.ignoreLineEndings = storedBool(m_suite, ignoreLineEndingsKey, false);
    m_options.ignoreCase = storedBool(m_suite, ignoreCaseKey, false);
}

void FileComparisonModel::setStyle(DiffStyle style) {
    // m_style is not set here. It follows when the preferences signal makes readSettings run;
    // setCollapse and setOptions work the same way.
    m_suite.setString(QString::fromLatin1(FileComparisonSettings::styleKey), diffStyleRawValue(style));
    PreferencesHub::instance().postDidChange();
}

void FileComparisonModel::setCollapse(bool collapse) {
    m_suite.setBool(QString::fromLatin1(FileComparisonSettings::collapseKey), collapse);
    PreferencesHub::instance().postDidChange();
}

void FileComparisonModel::setOptions(const DiffOptions& options) {
    using namespace FileComparisonSettings;
    m_suite.edit([&options](DefaultsSuite::Json& values) {
        values[ignoreWhitespaceKey] = options.ignoreWhitespace;
        values[ignoreLineEndingsKey] = options.ignoreLineEndings;
        values[ignoreCaseKey] = options.ignoreCase;
    });
    PreferencesHub::instance().postDidChange();
}

void FileComparisonModel::setComparison(const FileComparison& comparison) {
    const bool wasText = std::holds_alternative<FileComparison::Text>(m_setup.comparison.value);
    m_setup.comparison = comparison;
    m_savedSinceComparison = false;
    // With no recomputed rows in the way, the comparison just handed in is what shows, and it
    // counts as matching the present texts.
    if (!m_current) m_rowsRevision = m_revision;
    announce(&FileComparisonModel::rowsChanged);
    // A pair that was too large or binary before and is text now has nothing loaded yet.
    if (m_started && !wasText && !m_texts) run();
}

void FileComparisonModel::clearSaveError() {
    if (!m_saveError) return;
    m_saveError.reset();
    announce(&FileComparisonModel::saveErrorChanged);
}

const FileComparison& FileComparisonModel::displayed() const { return m_current ? *m_current : m_setup.comparison; }

QList<AlignedRow> FileComparisonModel::displayedRows() const {
    const auto* text = std::get_if<FileComparison::Text>(&displayed().value);
    return text ? text->rows : QList<AlignedRow>{};
}

int FileComparisonModel::displayedChangedLines() const {
    const auto* text = std::get_if<FileComparison::Text>(&displayed().value);
    return text ? text->changedLines : 0;
}

QList<AlignedRow> FileComparisonModel::drawnRows() const {
    const QList<AlignedRow> rows = displayedRows();
    // Fold numbers refer to the current rows, which is why align clears m_expandedFolds when it
    // replaces them.
    return m_collapse ? foldUnchangedRows(rows, m_expandedFolds) : rows;
}

void FileComparisonModel::expandFold(int foldID) {
    if (m_expandedFolds.contains(foldID)) return;
    m_expandedFolds.insert(foldID);
    announce(&FileComparisonModel::foldsChanged);
}

void FileComparisonModel::announce(void (FileComparisonModel::*finer)()) {
    // A slot of the first signal may delete the model, so it is checked before the second is sent.
    QPointer<FileComparisonModel> self(this);
    Q_EMIT(this->*finer)();
    if (self) Q_EMIT changed();
}

void FileComparisonModel::start() {
    if (m_started) return;
    m_started = true;
    run();
}

FileComparison FileComparisonModel::textComparison(const QString& left, const QString& right,
                                                   const DiffOptions& options) {
    FileComparison::Text text;
    text.rows = alignedRows(left, right, options);
    // A replaced line is one row and counts once, although both sides have text in it.
    text.changedLines = int(std::count_if(text.rows.cbegin(), text.rows.cend(), [](const AlignedRow& row) {
        return row.kind == RowKind::Delete || row.kind == RowKind::Insert || row.kind == RowKind::Replace;
    }));
    return FileComparison{text};
}

FileComparisonModel::Loaded FileComparisonModel::loadTexts(const std::optional<QString>& left,
                                                           const std::optional<QString>& right) {
    // Reading and decoding a large side frees about as much as its text then holds, which the
    // worker's allocator keeps unless told to give it back: the window's peak on a large pair.
    const auto load = [](const std::optional<QString>& path) {
        std::optional<LoadedSide> side = loadSide(path);
        // The length is in UTF-16 units, so 1 << 19 of them are 1 MiB of text.
        if (side && side->text.size() >= kReturnFreedAfter) returnFreedMemory();
        return side;
    };
    Loaded loaded;
    loaded.first = load(left);
    loaded.second = load(right);
    return loaded;
}

void FileComparisonModel::run() {
    if (!std::holds_alternative<FileComparison::Text>(m_setup.comparison.value)) return;
    // Every run is numbered; a result that arrives after a newer run began is dropped.
    const quint64 generation = ++m_generation;
    // Taken before the work starts, so finished rows carry the revision they were computed from.
    const RecomputeKey key = this->key();
    m_running = true;
    // Held texts, edits included, are used again; files are read afresh after discardEdits has
    // dropped them.
    if (m_texts) {
        align(generation, key);
        return;
    }
    const auto future =
        QtConcurrent::run([left = m_setup.left, right = m_setup.right] { return loadTexts(left, right); });
    CoreCallExecutor::deliver(future, this, [this, generation, key](const Loaded& loaded) {
        if (generation != m_generation) {
            Q_EMIT runDropped();
            return;
        }
        // One unreadable side ends the run with m_texts still empty: the comparison handed in
        // keeps showing and nothing can be copied.
        if (!loaded.first || !loaded.second) {
            m_running = false;
            Q_EMIT runSettled();
            return;
        }
        m_texts = Texts{
            loaded.first->text, loaded.second->text, loaded.first->encoding, loaded.second->encoding, false, false,
            loaded.first->bom,  loaded.second->bom,  loaded.first->digest,   loaded.second->digest};
        publish();
        align(generation, key);
    });
}

void FileComparisonModel::align(quint64 generation, const RecomputeKey& key) {
    // The comparison handed in serves for unedited texts without ignore options; an option or an
    // edited side needs new rows.
    if (key.options.any() || m_texts->leftDirty || m_texts->rightDirty) {
        const auto future = QtConcurrent::run([left = m_texts->left, right = m_texts->right, options = key.options] {
            passGate(options);
            return textComparison(left, right, options);
        });
        CoreCallExecutor::deliver(future, this, [this, generation, key](const FileComparison& comparison) {
            // Checked again because an edit or a changed option can start a newer run while this
            // one aligns. m_running stays true, as the newer run will clear it.
            if (generation != m_generation) {
                Q_EMIT runDropped();
                return;
            }
            m_running = false;
            m_current = comparison;
            m_rowsRevision = key.revision;
            m_expandedFolds.clear();
            announce(&FileComparisonModel::rowsChanged);
            Q_EMIT runSettled();
        });
        return;
    }
    if (m_current) {
        m_current.reset();
        m_expandedFolds.clear();
    }
    // The comparison handed in shows again; after a save it lags until the owner hands in a new one.
    if (!m_savedSinceComparison) m_rowsRevision = key.revision;
    m_running = false;
    announce(&FileComparisonModel::rowsChanged);
    Q_EMIT runSettled();
}

void FileComparisonModel::raiseRevision() {
    ++m_revision;
    // publish comes before the signal, so slots find the edit state up to date; run comes last, to
    // settle the rows for the new revision.
    publish();
    announce(&FileComparisonModel::rowsChanged);
    if (m_started) run();
}

// Blocks are half-open ranges of neighbouring changed rows. Equal, Delete, Insert, Equal, Replace
// gives {1, 3} and {4, 5}; the last one reaches the end of the list and is closed after the loop.
QList<FileComparisonModel::Block> FileComparisonModel::changeBlocks(const QList<AlignedRow>& rows) {
    QList<Block> blocks;
    std::optional<int> open;
    for (int k = 0; k < rows.size(); ++k) {
        const RowKind kind = rows[k].kind;
        const bool change = kind == RowKind::Delete || kind == RowKind::Insert || kind == RowKind::Replace;
        if (change && !open)
            open = k;
        else if (!change && open) {
            blocks.append({*open, k});
            open.reset();
        }
    }
    if (open) blocks.append({*open, int(rows.size())});
    return blocks;
}

QString FileComparisonModel::applyingChange(const Block& block, const QList<AlignedRow>& rows, bool intoB) {
    QStringList lines;
    for (int k = 0; k < rows.size(); ++k) {
        const AlignedRow& row = rows[k];
        // True when the row's text comes from B: the target's own side outside the block, the
        // other side inside it. Copying into B gives true outside and false inside, so in the
        // block a Delete row's line is added and an Insert row's line disappears.
        const bool takeB = intoB != (k >= block.first && k < block.second);
        switch (row.kind) {
        case RowKind::Equal:
            // Equal rows may still differ in case or whitespace under the ignore options, so the
            // target keeps its own spelling.
            lines.append(intoB ? row.newLine() : row.oldLine());
            break;
        case RowKind::Delete:
            if (!takeB) lines.append(row.oldLine());
            break;
        case RowKind::Insert:
            if (takeB) lines.append(row.newLine());
            break;
        case RowKind::Replace:
            lines.append(takeB ? row.newLine() : row.oldLine());
            break;
        // These rows add no line, so a folded list would lose text here; copyChange passes the
        // unfolded displayedRows.
        case RowKind::Hunk:
        case RowKind::Meta:
        case RowKind::Fold:
            break;
        }
    }
    return lines.join(QLatin1Char('\n'));
}

bool FileComparisonModel::canCopyInto(bool intoB) const {
    // Read-only matters for the target alone; copying out of a read-only side is allowed.
    return m_texts && rowsCurrent() && !(intoB ? m_setup.rightReadOnly : m_setup.leftReadOnly);
}

bool FileComparisonModel::copyChange(int block, bool intoB) {
    // Rows older than the texts would rebuild the side without the copies made since.
    if (!canCopyInto(intoB)) return false;
    const QList<AlignedRow> rows = displayedRows();
    const QList<Block> blocks = changeBlocks(rows);
    if (block < 0 || block >= blocks.size()) return false;
    const QString text = applyingChange(blocks[block], rows, intoB);
    if (intoB) {
        // The text alone changes; encoding, byte-order mark and digest stay those of the loaded
        // file.
        m_texts->right = text;
        m_texts->rightDirty = true;
    } else {
        m_texts->left = text;
        m_texts->leftDirty = true;
    }
    raiseRevision();
    return true;
}

bool FileComparisonModel::copyCurrentChange(std::optional<int> navigatorCurrent, bool intoB) {
    const int count = int(changeBlocks(displayedRows()).size());
    // Returning here also keeps the clamp below valid, as its upper bound would be -1. With 3
    // blocks, position 7 becomes 2 and no position becomes 0.
    if (count == 0) return false;
    return copyChange(std::clamp(navigatorCurrent.value_or(0), 0, count - 1), intoB);
}

std::optional<QString> FileComparisonModel::unsavedSides() const {
    if (!m_texts) return std::nullopt;
    QStringList sides;
    if (m_texts->leftDirty) sides.append(QStringLiteral("A"));
    if (m_texts->rightDirty) sides.append(QStringLiteral("B"));
    if (sides.isEmpty()) return std::nullopt;
    return sides.join(QStringLiteral(" and "));
}

void FileComparisonModel::publish() {
    const auto sides = unsavedSides();
    // Nothing is sent while the set of dirty sides stays the same. The callbacks need no renewal,
    // since they reach the model's present texts through self.
    if (sides == m_published) return;
    m_published = sides;
    CompareEditState* state = m_setup.editState;
    if (!state) return;
    if (!sides) {
        state->clearUnsaved();
        return;
    }
    QPointer<FileComparisonModel> self(this);
    // With the model gone there is nothing to save, so the save callback reports success.
    state->setUnsaved(
        sides, [self] { return !self || self->saveTexts(); },
        [self] {
            if (self) self->discardEdits();
        });
}

bool FileComparisonModel::saveTexts() {
    if (!m_texts) return true;
    // Stored only when every dirty side was written, so a failure leaves every side to write again.
    Texts saved = *m_texts;
    const auto write = [this](const QString& text, TextEncoding encoding, const std::optional<QString>& path,
                              bool& dirty, bool bom) {
        if (!dirty || !path) return true;
        // The file keeps its encoding and its byte-order mark.
        if (const auto error = CompareEngine::writeText(text, encoding, *path, bom)) {
            m_saveError = *error;
            announce(&FileComparisonModel::saveErrorChanged);
            return false;
        }
        dirty = false;
        return true;
    };
    // A failure on A stops before B is touched, so m_saveError holds the first error.
    if (!write(saved.left, saved.leftEncoding, m_setup.left, saved.leftDirty, saved.leftBom)) return false;
    if (!write(saved.right, saved.rightEncoding, m_setup.right, saved.rightDirty, saved.rightBom)) return false;
    m_texts = saved;
    // Set before raiseRevision, whose run can reach align at once and must see that the comparison
    // handed in is older than the saved files.
    m_savedSinceComparison = true;
    raiseRevision();
    if (m_setup.onSaved) m_setup.onSaved();
    return true;
}

void FileComparisonModel::discardEdits() {
    // Without held texts, run reads both files again, which brings back the state on disk.
    m_texts.reset();
    m_current.reset();
    raiseRevision();
}

QString FileComparisonModel::sideLabel(bool b) const {
    // A given name labels both sides alike, which makes patchText pass git as true.
    if (m_setup.name) return *m_setup.name;
    const auto& path = b ? m_setup.right : m_setup.left;
    return path ? lastPathComponent(*path) : QString(b ? QStringLiteral("b") : QStringLiteral("a"));
}

std::optional<QString> FileComparisonModel::hiddenDifference() const {
    if (!m_texts) return std::nullopt;
    const Texts& t = *m_texts;
    const bool edited = t.leftDirty || t.rightDirty;
    // Digests describe the bytes as loaded, so they settle the question for unedited sides; edited
    // ones are compared by text, encoding and mark. An empty digest is an absent file and proves
    // nothing.
    if (!edited && !t.leftDigest.isEmpty() && t.leftDigest == t.rightDigest) return std::nullopt;
    if (edited && t.left == t.right && t.leftEncoding == t.rightEncoding && t.leftBom == t.rightBom)
        return std::nullopt;
    if (t.leftBom != t.rightBom) return QStringLiteral("The files differ only in their byte-order mark");
    if (t.leftEncoding != t.rightEncoding) return QStringLiteral("The files differ only in their encoding");
    // One side may store é as U+00E9 and the other as e with U+0301; both become equal in normal
    // form C.
    if (t.left != t.right &&
        t.left.normalized(QString::NormalizationForm_C) == t.right.normalized(QString::NormalizationForm_C))
        return QStringLiteral("The files differ only in their Unicode normalisation");
    if (t.left == t.right) return QStringLiteral("The files differ only in their encoding");
    return QStringLiteral("The files differ in ways the text view does not show");
}

QString FileComparisonModel::patchText(QString* error) const {
    const QString a = sideLabel(false);
    const QString b = sideLabel(true);
    const bool git = a == b;
    // A path with no file behind it is passed on as an absent side.
    const auto existing = [](const std::optional<QString>& path) { return fileExists(path) ? path : std::nullopt; };
    // From the files' bytes, as a saved patch must reproduce them (their encoding, marks and
    // bytes that are not UTF-8 included); an edited side as the bytes its save would write.
    if (!m_texts || (!m_texts->leftDirty && !m_texts->rightDirty))
        return UnifiedPatch::make(a, b, existing(m_setup.left), existing(m_setup.right), git, error);
    // side returns nothing both for an absent file and after a failure; this flag tells them apart
    // and stops the second side from replacing the first error.
    bool failed = false;
    const auto side = [&](const std::optional<QString>& path, bool dirty, const QString& text, TextEncoding encoding,
                          bool bom) -> std::optional<QString> {
        if (failed) return std::nullopt;
        if (dirty) {
            if (const std::optional<QByteArray> bytes = CompareEngine::textBytes(text, encoding, bom))
                return UnifiedPatch::decodeBytes(*bytes);
            if (error) *error = QStringLiteral("The edited text cannot be written in its file's encoding.");
        } else {
            const auto bytes = sideBytes(existing(path));
            if (bytes && *bytes) return UnifiedPatch::decodeBytes(**bytes);
            if (bytes) return std::nullopt;  // no file on that side
            if (error) *error = QStringLiteral("%1 could not be read; no patch was made").arg(path.value_or(QString()));
        }
        failed = true;
        return std::nullopt;
    };
    const Texts& t = *m_texts;
    const std::optional<QString> left = side(m_setup.left, t.leftDirty, t.left, t.leftEncoding, t.leftBom);
    const std::optional<QString> right = side(m_setup.right, t.rightDirty, t.right, t.rightEncoding, t.rightBom);
    if (failed) return QString();
    return UnifiedPatch::makeForTexts({a, left, false}, {b, right, false}, git);
}

QString FileComparisonModel::patchFileName() const {
    QString name = m_setup.name.value_or(m_setup.right ? lastPathComponent(*m_setup.right) : QStringLiteral("changes"));
    // A name such as src/main.cpp must not be taken as a folder, so it gives src-main.cpp.patch.
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    if (name.isEmpty()) name = QStringLiteral("changes");
    return name + QStringLiteral(".patch");
}

#include "moc_FileComparisonModel.cpp"
