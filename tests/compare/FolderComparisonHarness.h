#pragma once

// What the folder comparison tests share: two folders inside a temporary one, a settings file,
// and the edit state with its questions on the window the view under test is shown in.
#include "CompareTestFiles.h"
#include "common/prefs/DefaultsSuite.h"
#include "compare/CompareEditState.h"
#include "compare/CompareEngine.h"
#include "compare/ui/merge/EditQuestion.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

// Named, since the Qt Test files of this folder share a unity batch and some have a put() of
// their own.
namespace foldertest {

// Writes the file whole, else stops the run.
inline void put(const QString& path, const QByteArray& bytes) {
    if (!writeTestFile(path, bytes)) qFatal("cannot write %s", qPrintable(path));
}

struct FolderHarness {
    QTemporaryDir dir;
    DefaultsSuite suite{dir.filePath("defaults.json")};
    QString a;
    QString b;
    CompareEditState state;
    QWidget window;

    FolderHarness(const QString& aName, const QString& bName) : a(dir.filePath(aName)), b(dir.filePath(bName)) {
        QDir().mkpath(a);
        QDir().mkpath(b);
        EditQuestion::install(state, &window);
    }
    CompareSession session() const { return std::get<CompareSession>(CompareEngine::session(a, b)); }
    // Shows the view in the window at that size, once the window is exposed.
    void show(QWidget* view, QSize size) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(view);
        window.resize(size);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) qFatal("window not exposed");
    }
};

}  // namespace foldertest
