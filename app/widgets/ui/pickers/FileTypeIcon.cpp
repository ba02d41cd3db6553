/*
 * Chooses a symbol and tint for a file or folder name and paints them in a small widget. icon()
 * answers folders at once, then looks the extension up in a fixed table, and only for an unlisted
 * extension asks the installed language detector, whose answer forLanguage() maps through a second
 * table. Both tables are built on first use and are constant afterwards. The detector is shared,
 * replaceable state behind a mutex, and FileTypeIconView keeps the resulting icon until setName()
 * replaces it.
 */
#include "widgets/ui/pickers/FileTypeIcon.h"

#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QHash>
#include <QMutex>
#include <QPainter>

namespace {

// Until the editor installs its detection, no name is known to be in a language.
class NoLanguageDetector : public LanguageDetector {
public:
    QString detect(const QString&) const override { return QStringLiteral("plainText"); }
};

// The mutex guards only the pointer, not the calls made on the detector, so a detector used from
// several threads must cope with concurrent detect() calls itself.
struct FileTypeDetectorSlot {
    QMutex mutex;
    std::shared_ptr<const LanguageDetector> detector;
};

FileTypeDetectorSlot& fileTypeDetectorSlot() {
    static FileTypeDetectorSlot slot;
    return slot;
}

const QHash<QString, FileTypeIcon>& fileTypeByExtension() {
    static const QHash<QString, FileTypeIcon> table = [] {
        QHash<QString, FileTypeIcon> t;
        // Keys must be written in lower case without a dot, because the lookup uses a lower-cased
        // extension.
        const auto rows = [&t](const char* symbol, FileTypeTint tint, std::initializer_list<const char*> extensions) {
            for (const char* e : extensions)
                t.insert(QString::fromLatin1(e), FileTypeIcon{QString::fromLatin1(symbol), tint});
        };
        using T = FileTypeTint;
        // In this order: a later row replaces an earlier one ("key" is a key file, not slides).
        rows("photo", T::purple,
             {"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp", "heic", "heif", "avif", "ico", "icns"});
        rows("pencil.and.outline", T::purple, {"svg", "eps", "ai", "sketch", "fig", "psd", "xcf"});
        rows("film", T::purple, {"mp4", "mov", "m4v", "avi", "mkv", "webm", "wmv", "flv", "mpg", "mpeg"});
        rows("music.note", T::purple,
             {"mp3", "wav", "aac", "flac", "m4a", "ogg", "opus", "aiff", "aif", "mid", "midi"});
        rows("archivebox.fill", T::gold,
             {"zip", "tar", "gz", "tgz", "bz2", "xz", "zst", "7z", "rar", "lz", "lzma", "jar", "war", "apk", "ipa",
              "aar"});
        rows("opticaldisc", T::gold, {"dmg", "iso", "img", "pkg", "deb", "rpm", "msi", "vmdk", "qcow2"});
        rows("doc.richtext", T::orange, {"pdf"});
        rows("doc.text.fill", T::orange, {"doc", "docx", "odt", "rtf", "pages"});
        rows("tablecells", T::green, {"xls", "xlsx", "ods", "csv", "tsv", "numbers"});
        rows("rectangle.on.rectangle", T::orange, {"ppt", "pptx", "odp", "key"});
        rows("cylinder.split.1x2.fill", T::green, {"db", "sqlite", "sqlite3", "mdb", "accdb", "realm", "duckdb"});
        rows("textformat", T::purple, {"ttf", "otf", "woff", "woff2", "eot"});
        rows("lock.fill", T::gold, {"pem", "crt", "cer", "der", "p12", "pfx", "key", "asc", "gpg", "kdbx"});
        rows("gearshape.2.fill", T::secondary, {"o", "a", "so", "dylib", "dll", "exe", "bin", "wasm", "class", "pyc"});
        rows("text.alignleft", T::secondary, {"log"});
        // Matched before any language detection, so "yarn.lock" gets this icon whatever the
        // detector would say about the name.
        rows("lock.doc", T::green, {"lock"});
        return t;
    }();
    return table;
}

// The part after the last dot of the last path component; empty without a dot.
QString fileTypeExtension(const QString& lowerName) {
    // Trailing slashes are trimmed first: "logs/site.tar.gz/" becomes "site.tar.gz" and yields
    // "gz". A lone "/" is kept by the size test and ends up as an empty component, hence no
    // extension.
    QString last = lowerName;
    while (last.endsWith(QLatin1Char('/')) && last.size() > 1) last.chop(1);
    last = last.mid(last.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // A leading dot alone names a hidden file, not an extension.
    if (dot <= 0) return QString();
    // A name that ends in a dot, such as "notes.", gives an empty string here too, which matches
    // no row of the table.
    return last.mid(dot + 1);
}

}  // namespace

QColor fileTypeTintColor(FileTypeTint tint, const QPalette& palette) {
    // There is no default label, so a compiler can warn when a new tint lacks a case. The
    // secondary tint leaves the switch and takes its colour from the palette; the others are fixed
    // and ignore it.
    switch (tint) {
    case FileTypeTint::folderBlue:
        return QColor::fromRgbF(0.35f, 0.62f, 0.95f);
    case FileTypeTint::codeBlue:
        return QColor::fromRgbF(0.45f, 0.65f, 0.98f);
    case FileTypeTint::orange:
        return QColor::fromRgbF(0.95f, 0.55f, 0.35f);
    case FileTypeTint::green:
        return QColor::fromRgbF(0.55f, 0.78f, 0.45f);
    case FileTypeTint::purple:
        return QColor::fromRgbF(0.72f, 0.55f, 0.95f);
    case FileTypeTint::gold:
        return QColor::fromRgbF(0.88f, 0.72f, 0.35f);
    case FileTypeTint::teal:
        return QColor::fromRgbF(0.45f, 0.80f, 0.75f);
    case FileTypeTint::secondary:
        break;
    }
    return UiStyle::secondary(palette);
}

QColor FileTypeIcon::color(const QPalette& palette) const { return fileTypeTintColor(tint, palette); }

FileTypeIcon FileTypeIcon::folder() { return FileTypeIcon{QStringLiteral("folder.fill"), FileTypeTint::folderBlue}; }

FileTypeIcon FileTypeIcon::fallback() { return FileTypeIcon{QStringLiteral("doc"), FileTypeTint::secondary}; }

// Keys are matched exactly, including case ("objectiveC"), so they have to agree with what the
// detector returns. A language without a row gets fallback(), the same icon as "plainText".
FileTypeIcon FileTypeIcon::forLanguage(const QString& language) {
    static const QHash<QString, FileTypeIcon> table = [] {
        QHash<QString, FileTypeIcon> t;
        const auto rows = [&t](const char* symbol, FileTypeTint tint, std::initializer_list<const char*> languages) {
            for (const char* l : languages)
                t.insert(QString::fromLatin1(l), FileTypeIcon{QString::fromLatin1(symbol), tint});
        };
        using T = FileTypeTint;
        rows("doc", T::secondary, {"plainText"});
        rows("text.book.closed.fill", T::orange, {"markdown"});
        rows("chevron.left.slash.chevron.right", T::orange, {"html", "xml"});
        rows("paintbrush.fill", T::orange, {"css", "scss", "less"});
        rows("list.bullet.rectangle.fill", T::green, {"json", "json5", "yaml", "toml", "ini", "dotenv", "properties"});
        rows("terminal.fill", T::teal, {"shell", "dockerfile", "makefile", "apacheConfig", "nginxConfig"});
        rows("cylinder.split.1x2.fill", T::green, {"sql"});
        rows("plusminus", T::teal, {"diff"});
        rows("curlybraces", T::codeBlue,
             {"javascript", "typescript", "python", "php", "ruby", "perl", "lua", "swift", "objectiveC", "c", "cpp",
              "java", "kotlin", "csharp", "go", "rust"});
        return t;
    }();
    return table.value(language, fallback());
}

FileTypeIcon FileTypeIcon::icon(const QString& name, bool isDirectory) {
    if (isDirectory) return folder();
    const QHash<QString, FileTypeIcon>& byExtension = fileTypeByExtension();
    // Only the lookup key is lower-cased: "PHOTO.PNG" finds "png", while "main.cpp" has no row for
    // "cpp" and goes to the detector with its name unchanged. An extension added to the table
    // therefore hides the detector's answer for it.
    if (const auto it = byExtension.constFind(fileTypeExtension(name.toLower())); it != byExtension.cend()) return *it;
    return forLanguage(languageDetector()->detect(name));
}

void FileTypeIcon::setLanguageDetector(std::shared_ptr<const LanguageDetector> detector) {
    FileTypeDetectorSlot& slot = fileTypeDetectorSlot();
    const QMutexLocker lock(&slot.mutex);
    // The previous detector loses this reference while the lock is held. If that was the last one,
    // its destructor runs here and must not call back into these two functions, since the mutex is
    // not recursive.
    slot.detector = std::move(detector);
}

// Hands out a shared pointer, so a caller can run detect() outside the lock and the detector stays
// alive even if another is installed meanwhile.
std::shared_ptr<const LanguageDetector> FileTypeIcon::languageDetector() {
    FileTypeDetectorSlot& slot = fileTypeDetectorSlot();
    const QMutexLocker lock(&slot.mutex);
    // Reached on first use and again after a null detector was installed, so callers never receive
    // null.
    if (!slot.detector) slot.detector = std::make_shared<NoLanguageDetector>();
    return slot.detector;
}

FileTypeIconView::FileTypeIconView(const QString& name, bool isDirectory, QWidget* parent)
    : QWidget(parent), icon_(FileTypeIcon::icon(name, isDirectory)) {
    setFixedWidth(20);
    // The width is fixed while the height may follow the row; paintEvent() centres the glyph in
    // whatever height results.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

void FileTypeIconView::setName(const QString& name, bool isDirectory) {
    // The icon is resolved here, not while painting, so a view keeps its old icon when a different
    // detector is installed until setName() is called again.
    icon_ = FileTypeIcon::icon(name, isDirectory);
    update();
}

void FileTypeIconView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QRectF glyph(0, 0, 13, 13);
    // At a width of 20 the glyph spans 3.5 to 16.5 horizontally.
    glyph.moveCenter(QRectF(rect()).center());
    // The tint becomes a colour at each paint, so the secondary tint follows the current palette.
    SymbolCatalog::paint(&p, glyph, icon_.symbol, icon_.color(palette()));
}

#include "moc_FileTypeIcon.cpp"
