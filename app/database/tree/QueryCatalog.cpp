#include "database/tree/QueryCatalog.h"

#include <QFile>
#include <QXmlStreamReader>

// Outside any namespace: the macro declares the resource's registration function here.
static void initQueryCatalogResources() {
    // The resources sit in a static library: registered by hand, once.
    static const bool done = [] {
        Q_INIT_RESOURCE(catalogs);
        return true;
    }();
    Q_UNUSED(done);
}

QString QueryCatalog::resourceName(SQLEngine engine) {
    switch (engine.value()) {
    case SQLEngine::mysql:
        return QStringLiteral("MySQLBackingQueries");
    case SQLEngine::postgres:
        return QStringLiteral("PostgreSQLBackingQueries");
    case SQLEngine::sqlserver:
        return QStringLiteral("MSSQLBackingQueries");
    case SQLEngine::oracle:
        return QStringLiteral("OracleBackingQueries");
    default:
        return {};
    }
}

QueryCatalog QueryCatalog::load(const QString& name) {
    // A name is one resource file, never a path.
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name.startsWith(u'.')) return {};
    initQueryCatalogResources();
    QFile file(QStringLiteral(":/catalogs/") + name + QStringLiteral(".plist"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return fromPropertyList(file.readAll());
}

QueryCatalog QueryCatalog::fromPropertyList(const QByteArray& bytes) {
    QXmlStreamReader xml(bytes);
    // <plist><dict> ... </dict></plist>, the dictionary alternating <key> and a value.
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist")) return {};
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("dict")) return {};
    QueryCatalog out;
    std::optional<QString> key;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("key")) {
            if (key) return {};
            key = xml.readElementText();
        } else {
            if (!key) return {};
            if (xml.name() == QLatin1String("string"))
                out.queries.insert(*key, xml.readElementText());
            else
                xml.skipCurrentElement();
            key.reset();
        }
        if (xml.hasError()) return {};
    }
    if (key) return {};
    // The dictionary closed; what follows must close the plist and end the document cleanly.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) return {};
    }
    if (xml.hasError()) return {};
    return out;
}
