#pragma once

// Stand-ins for the editor's document, view bridge, session and pane, and a main window that
// publishes its state's active tab, for the menu command tests.

#include "shell/EditorFocus.h"
#include "shell/UIState.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QStringList>
#include <QTest>
#include <QVBoxLayout>

namespace editorfocustest {

class StandInDocument : public EditorFocusDocument {
public:
    explicit StandInDocument(QString name = QStringLiteral("notes.txt"), DocumentProvider provider = DocumentProvider::local)
        : name_(std::move(name)), provider_(provider) {}

    QUuid id() const override { return id_; }
    DocumentProvider provider() const override { return provider_; }
    bool canWrite() const override { return writable; }
    bool isReady() const override { return ready; }
    bool isSaving() const override { return saving; }
    bool isDirty() const override { return dirty; }
    QString language() const override { return language_; }
    QString displayName() const override { return name_; }
    void load() override { calls.append(QStringLiteral("load")); }
    void save(bool overwrite) override { calls.append(overwrite ? QStringLiteral("save!") : QStringLiteral("save")); }
    void setLanguage(const QString& language, bool overridden) override {
        language_ = language;
        languageIsOverridden = overridden;
        Q_EMIT stateChanged();
    }
    bool writeCopy(const QString& path) override {
        calls.append(QStringLiteral("copy:") + path);
        return true;
    }

    // Changes a field and tells the observers, as the real document does.
    void set(bool StandInDocument::*field, bool value) {
        this->*field = value;
        Q_EMIT stateChanged();
    }

    bool writable = true;
    bool ready = true;
    bool saving = false;
    bool dirty = false;
    bool languageIsOverridden = false;
    QStringList calls;

private:
    QUuid id_ = QUuid::createUuid();
    QString name_;
    DocumentProvider provider_;
    QString language_ = QStringLiteral("plainText");
};

class StandInBridge : public EditorFocusBridge {
public:
    int matchCount() const override { return matches; }
    void showFind(bool replace) override { calls.append(replace ? QStringLiteral("showFind:replace") : QStringLiteral("showFind")); }
    void findNext() override { calls.append(QStringLiteral("findNext")); }
    void findPrevious() override { calls.append(QStringLiteral("findPrevious")); }
    void replaceCurrent() override { calls.append(QStringLiteral("replaceCurrent")); }
    void replaceAll() override { calls.append(QStringLiteral("replaceAll")); }
    void shiftRight() override { calls.append(QStringLiteral("shiftRight")); }
    void shiftLeft() override { calls.append(QStringLiteral("shiftLeft")); }
    bool hasHost() const override { return host; }
    void applyPreferences() override { calls.append(QStringLiteral("applyPreferences")); }

    void setMatches(int count) {
        matches = count;
        Q_EMIT matchesChanged();
    }

    int matches = 0;
    bool host = true;
    QStringList calls;
};

class StandInSession : public EditorFocusSession {
public:
    QList<EditorFocusDocument*> documents() const override { return docs; }
    std::optional<QUuid> activeDocumentID() const override { return active; }
    bool requestClose(EditorFocusDocument& document) override {
        closeRequests.append(document.id());
        return !document.isDirty();
    }
    void saveAll() override { saveAllCalls++; }

    void add(EditorFocusDocument* d, bool makeActive) {
        docs.append(d);
        if (makeActive) active = d->id();
        Q_EMIT documentsChanged();
        Q_EMIT activeDocumentIDChanged();
    }

    QList<EditorFocusDocument*> docs;
    std::optional<QUuid> active;
    QList<QUuid> closeRequests;
    int saveAllCalls = 0;
};

// An editor pane: a text field inside a widget that publishes its document, bridge and session.
class StandInPane : public QWidget, public EditorPaneFocus {
public:
    StandInPane(StandInDocument* document, StandInBridge* bridge, StandInSession* session, QWidget* parent = nullptr)
        : QWidget(parent), document_(document), bridge_(bridge), session_(session) {
        auto* layout = new QVBoxLayout(this);
        field = new QLineEdit(this);
        layout->addWidget(field);
    }
    std::optional<EditorFocusContext> editorFocusContext() const override {
        if (!document_) return std::nullopt;
        return EditorFocusContext{document_.data(), bridge_.data(), session_.data()};
    }

    QLineEdit* field = nullptr;

private:
    QPointer<StandInDocument> document_;
    QPointer<StandInBridge> bridge_;
    QPointer<StandInSession> session_;
};

// A main window publishing its state's active tab.
class StandInMainWindow : public QMainWindow, public TabFocusSource {
public:
    explicit StandInMainWindow(UIState* ui) : ui_(ui) {
        setObjectName(QStringLiteral("main"));
        setWindowTitle(QStringLiteral("Orvel"));
        resize(400, 300);
    }
    UIState* tabFocusState() const override { return ui_; }

private:
    QPointer<UIState> ui_;
};

// Shows the window, makes it key and waits until the application agrees.
inline bool makeKey(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    return QTest::qWaitForWindowActive(window, 10000);
}

}  // namespace editorfocustest
