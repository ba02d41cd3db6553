#pragma once

#include "scm/GitEngine.h"

#include <QFuture>
#include <QObject>

#include <optional>

class GitTabModel;

// A git tab's tags: the list, the form of the tags sheet, and creating, deleting and pushing
// them. Part of the tab model, which owns it.
class GitTags : public QObject {
    Q_OBJECT
public:
    explicit GitTags(GitTabModel* tab);

#define ORVEL_GIT_TAG(Type, name, setter)                                                                              \
    const Type& name() const { return m_##name; }                                                                      \
    void setter(const Type& value) {                                                                                   \
        if (m_##name == value) return;                                                                                 \
        m_##name = value;                                                                                              \
        Q_EMIT name##Changed();                                                                                        \
    }
    ORVEL_GIT_TAG(bool, showTags, setShowTags)
    ORVEL_GIT_TAG(QString, newTagName, setNewTagName)
    ORVEL_GIT_TAG(QString, newTagMessage, setNewTagMessage)
    ORVEL_GIT_TAG(std::optional<QString>, tagCommit, setTagCommit)
    ORVEL_GIT_TAG(std::optional<QString>, confirmDeleteTag, setConfirmDeleteTag)
#undef ORVEL_GIT_TAG
    // Told on every assignment.
    const QList<GitEngine::Tag>& tags() const { return m_tags; }
    void setTags(const QList<GitEngine::Tag>& value);

    // Opens the sheet with an empty form for the commit (none: HEAD) and reads the list.
    QFuture<void> openTags(const std::optional<QString>& commit);
    QFuture<void> loadTags();
    QFuture<void> createTag(const QString& taggerName, const QString& taggerEmail);
    QFuture<void> deleteTag(const QString& name);
    QFuture<void> pushTags();

Q_SIGNALS:
    void showTagsChanged();
    void tagsChanged();
    void newTagNameChanged();
    void newTagMessageChanged();
    void tagCommitChanged();
    void confirmDeleteTagChanged();

private:
    GitTabModel* m_tab;
    bool m_showTags = false;
    QList<GitEngine::Tag> m_tags;
    QString m_newTagName;
    QString m_newTagMessage;
    std::optional<QString> m_tagCommit;
    std::optional<QString> m_confirmDeleteTag;
};
