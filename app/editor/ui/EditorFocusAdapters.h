#pragma once

#include "shell/EditorFocus.h"

#include <QHash>
#include <QPointer>

#include <memory>

class EditorDocument;
class EditorSession;
class EditorViewBridge;

// What the menus see of an editor pane: its document, bridge and session, narrowed to the
// shell's focus interfaces.
class EditorFocusDocumentAdapter : public EditorFocusDocument {
    Q_OBJECT
public:
    explicit EditorFocusDocumentAdapter(std::shared_ptr<EditorDocument> document, QObject* parent = nullptr);

    const std::shared_ptr<EditorDocument>& document() const { return m_document; }

    QUuid id() const override;
    DocumentProvider provider() const override;
    bool canWrite() const override;
    bool isReady() const override;
    bool isSaving() const override;
    bool isDirty() const override;
    QString language() const override;
    QString displayName() const override;
    void load() override;
    void save(bool overwrite) override;
    void setLanguage(const QString& language, bool overridden) override;
    // Starts the copy; true once it is under way.
    bool writeCopy(const QString& path) override;

private:
    std::shared_ptr<EditorDocument> m_document;
};

class EditorFocusBridgeAdapter : public EditorFocusBridge {
    Q_OBJECT
public:
    explicit EditorFocusBridgeAdapter(std::shared_ptr<EditorViewBridge> bridge, QObject* parent = nullptr);

    int matchCount() const override;
    void showFind(bool replace) override;
    void findNext() override;
    void findPrevious() override;
    void replaceCurrent() override;
    void replaceAll() override;
    void shiftRight() override;
    void shiftLeft() override;
    bool hasHost() const override;
    void applyPreferences() override;

private:
    std::shared_ptr<EditorViewBridge> m_bridge;
};

// The session's documents, each behind an adapter of its own made on first use.
class EditorFocusSessionAdapter : public EditorFocusSession {
    Q_OBJECT
public:
    explicit EditorFocusSessionAdapter(EditorSession* session, QObject* parent = nullptr);

    QList<EditorFocusDocument*> documents() const override;
    std::optional<QUuid> activeDocumentID() const override;
    bool requestClose(EditorFocusDocument& document) override;
    void saveAll() override;

private:
    QPointer<EditorSession> m_session;
    mutable QHash<QUuid, EditorFocusDocumentAdapter*> m_documents;
};
