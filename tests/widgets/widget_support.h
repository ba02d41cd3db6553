/*
 * Opens a library store for a widget test and runs test objects under a QApplication. Library
 * builds the schema, opens the container and exposes its main context; its record helpers only
 * insert there, so a test that needs the records in a file must save through the context.
 * rendered() turns a widget into an image whose pixels can be read.
 */
#pragma once

// Shared by the widget tests: an in-memory library to hang connections, workspaces and tags on,
// and small helpers to look at what a widget paints.

#include "library/records/Connection.h"
#include "library/LibrarySchema.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <memory>

namespace widgettest {

struct Library {
    std::unique_ptr<ModelContainer> container;
    // Borrowed from the container, so it is valid only as long as this struct lives.
    ModelContext* context = nullptr;

    // In memory, or in a store file when a path is given.
    explicit Library(const QString& path = QString(), int busyTimeoutMs = 2000) {
        SchemaRegistry registry;
        OrvelSchemaV1::registerLibraryModels(registry);
        QStringList names = OrvelSchemaV1::modelNames();
        // These two models are left out of the schema, so a library opened here cannot store them.
        names.removeAll(QStringLiteral("AgentAuditEntry"));
        names.removeAll(QStringLiteral("ActivityEvent"));
        QString error;
        const auto schema = registry.schema(OrvelSchemaV1::name(), OrvelSchemaV1::version(), names, &error);
        if (!schema) qFatal("schema: %s", qPrintable(error));
        StoreError storeError;
        StoreConfiguration configuration =
            path.isEmpty() ? StoreConfiguration::memory() : StoreConfiguration::file(path);
        configuration.busyTimeoutMs = busyTimeoutMs;
        container = ModelContainer::open(*schema, configuration, &storeError);
        if (!container) qFatal("store: %s", qPrintable(storeError.message));
        context = container->mainContext();
    }

    Workspace* workspace(const QString& name) {
        auto* w = new Workspace(QUuid::createUuid(), name, false, 0);
        context->insert(w);
        return w;
    }

    Connection* connection(const QString& name, ConnectionKind kind = ConnectionKind::postgres,
                           Workspace* w = nullptr) {
        auto* c = new Connection(QUuid::createUuid(), name, QString(), kind, false, QString(), w, nullptr);
        context->insert(c);
        return c;
    }

    Tag* tag(const QString& name, qint64 colorIndex = 0) {
        auto* t = new Tag(name, colorIndex);
        context->insert(t);
        return t;
    }
};

// What a widget paints, at device pixel ratio 1.
inline QImage rendered(QWidget& widget) {
    widget.ensurePolished();
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Without the window background flag, whatever the widget does not paint stays transparent.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_ARGB32);
}

inline int runWidgetTest(QObject* test, int argc, char** argv) {
    orveltest::isolateHome();
    // Set before the QApplication is constructed, because that is when the platform is chosen. A
    // value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rc = QTest::qExec(test, argc, argv);
    orveltest::cleanupHome();
    return rc;
}

}  // namespace widgettest
