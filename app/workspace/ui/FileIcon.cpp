/*
 * Turns a file's path into an icon and its name into displayable text. FileIconView asks
 * cachedIcon(), which answers from a process-wide cache or else looks the icon up through the test
 * provider, the theme or the symbol catalogue, and stores the result. The cache and the provider
 * share one mutex, which is held while either is touched but not during the lookup.
 */
#include "workspace/ui/FileIcon.h"
#include "workspace/ui/FileIconTesting.h"

#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "workspace/FileTypes.h"

#include <QGuiApplication>

#include <QCache>
#include <QMimeDatabase>
#include <QMutex>

namespace {

struct IconCache {
    QMutex mutex;
    // No limit: entries are only ever added; the cache holds one icon per path seen.
    QCache<QString, QIcon> icons{std::numeric_limits<int>::max()};
    FileIconTesting::Provider provider;
};

IconCache& iconCache() {
    static IconCache cache;
    return cache;
}

bool isBidiControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

}  // namespace

QIcon FileIcon::themeIcon(const QUrl& url, bool isFolder) {
    if (isFolder) return QIcon::fromTheme(QStringLiteral("folder"));
    static const QMimeDatabase database;
    const std::optional<QString> type = ProjectFiles::contentType(url);
    const QMimeType mime = database.mimeTypeForName(type.value_or(QStringLiteral("application/octet-stream")));
    if (!mime.isValid()) return QIcon::fromTheme(QStringLiteral("application-octet-stream"));
    // The exact icon comes first, then the generic one: text/plain asks for text-plain, then
    // text-x-generic.
    return QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName()));
}

QIcon FileIcon::cachedIcon(const QUrl& url, bool isFolder) {
    IconCache& cache = iconCache();
    const QString key = url.toLocalFile();
    {
        QMutexLocker lock(&cache.mutex);
        // The cache owns the icon and may delete it on a clear, so it is copied while the lock is
        // held.
        if (const QIcon* icon = cache.icons.object(key)) return *icon;
    }
    FileIconTesting::Provider provider;
    {
        QMutexLocker lock(&cache.mutex);
        // Copied out so the lookup runs unlocked: QMutex is not recursive, and a provider calling
        // back into cachedIcon() would deadlock.
        provider = cache.provider;
    }
    QIcon icon = provider ? provider(url, isFolder) : themeIcon(url, isFolder);
    // Without an icon theme (many desktops have none) the catalogue's folder and page stand in.
    if (icon.isNull() && !provider)
        icon = SymbolCatalog::icon(isFolder ? QStringLiteral("folder.fill") : QStringLiteral("doc"), 16,
                                   UiStyle::secondary(QGuiApplication::palette()));
    QMutexLocker lock(&cache.mutex);
    // The cache takes ownership of the heap copy. If two threads missed the same path, the later
    // insert replaces the earlier icon.
    cache.icons.insert(key, new QIcon(icon));
    return icon;
}

void FileIconTesting::setProvider(Provider provider) {
    IconCache& cache = iconCache();
    QMutexLocker lock(&cache.mutex);
    cache.provider = std::move(provider);
    // Icons from the former source must not be served once the provider changes.
    cache.icons.clear();
}

FileIconView::FileIconView(const ProjectFileNode& node, int size, QWidget* parent) : QLabel(parent), size_(size) {
    setFixedSize(size, size);
    setAlignment(Qt::AlignCenter);
    setAccessibleName(QString());
    const QIcon icon = FileIcon::cachedIcon(node.url, node.isFolder);
    setPixmap(icon.pixmap(QSize(size, size), devicePixelRatioF()));
}

QString shownFileName(const QString& text) {
    QString out;
    out.reserve(text.size());
    // Walks code points, not UTF-16 units, so a character outside the basic plane stays whole. A
    // name of a, tab, b comes out as a, U+FFFD, b.
    for (const char32_t c : text.toUcs4()) {
        if (isBidiControl(c)) continue;
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029) {
            out.append(QChar(0xFFFD));
            continue;
        }
        out.append(QString::fromUcs4(&c, 1));
    }
    return out;
}

#include "moc_FileIcon.cpp"
