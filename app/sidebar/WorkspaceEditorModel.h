#pragma once

#include "library/records/Workspace.h"
#include "security/FolderAccess.h"

#include <QByteArray>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class ModelContext;

// The state of the workspace editor: a new workspace (none given) or a change of one, with its
// name, icon and colour, tags, root folder and notes folder. Nothing reaches the store before
// save(); a failed save is rolled back and described in errorMessage().
class WorkspaceEditorModel : public QObject {
    Q_OBJECT
public:
    // The modal folder panel: the chosen folder's path, or none when the person cancels.
    using FolderPanel = std::function<std::optional<QString>(const FolderPanelRequest& request)>;

    // The request to scan the folder of a workspace just created.
    struct ScanPresentation {
        QUuid id;
        QPointer<Workspace> workspace;
        QString root;
    };

    enum class SaveOutcome {
        failed,    // nothing saved; errorMessage() says why unless the form could not confirm
        scanning,  // a new workspace was saved and waits for the scan of its root folder
        created,   // a new workspace was saved; the caller hands it on
        saved,     // an existing workspace was saved
    };

    WorkspaceEditorModel(ModelContext* context, Workspace* workspace = nullptr, QObject* parent = nullptr);

    Workspace* workspace() const { return workspace_; }
    bool isNew() const { return !editing_; }
    bool isDefaultWorkspace() const;
    QString title() const;
    QString confirmTitle() const;
    QString rootFolderHelp() const;
    static QString notesFolderHelp();
    // What a refused grant shows under its folder.
    static QString grantFailedText(const QString& path);

    QString name() const { return name_; }
    void setName(const QString& name);
    QString iconSymbol() const { return iconSymbol_; }
    void setIconSymbol(const QString& symbol);
    qint64 colorIndex() const { return colorIndex_; }
    void setColorIndex(qint64 index);
    QColor customColor() const { return customColor_; }
    void setCustomColor(const QColor& color);
    bool usesCustomColor() const { return usesCustomColor_; }
    void setUsesCustomColor(bool uses);
    std::optional<QByteArray> iconImageData() const { return iconImageData_; }
    void setIconImageData(const std::optional<QByteArray>& data);
    QSet<QUuid> selectedTagIDs() const { return selectedTagIDs_; }
    void setSelectedTagIDs(const QSet<QUuid>& ids);

    std::optional<QString> rootFolder() const { return rootFolder_; }
    std::optional<QString> notesFolder() const { return notesFolder_; }
    std::optional<QString> grantFailedPath() const { return grantFailedPath_; }
    std::optional<QString> notesGrantFailedPath() const { return notesGrantFailedPath_; }
    // The clear buttons: the folder only; a failure text stays.
    void clearRootFolder();
    void clearNotesFolder();

    // The symbol the icon shows: iconSymbol, else the default glyph of this workspace.
    QString defaultSymbol() const;
    QString currentSymbol() const;
    QColor currentColor() const;
    static QColor defaultCustomColor();
    bool canConfirm() const;

    // Takes the workspace's values, or for a new one the next palette colour.
    void load();
    // "Choose…" of each folder, through the panel (the grants of the shared store unless set).
    void setFolderGrants(FolderGrants grants) { grants_ = std::move(grants); }
    void chooseRootFolder(const FolderPanel& panel);
    void chooseNotesFolder(const FolderPanel& panel);

    SaveOutcome save();
    // The workspace a failed save left behind (none) or the one saved last.
    Workspace* saved() const { return saved_; }
    const std::optional<ScanPresentation>& scanPresentation() const { return scan_; }
    // The scan with that id ended: its workspace, and the request is gone; none for another id.
    Workspace* finishScan(const QUuid& id);

    QString errorMessage() const { return error_; }

Q_SIGNALS:
    void changed();

private:
    void setError(const QString& error);
    void touch() { Q_EMIT changed(); }

    ModelContext* context_;
    QPointer<Workspace> workspace_;
    bool editing_;
    FolderGrants grants_;
    QString name_;
    QString iconSymbol_;
    qint64 colorIndex_ = 0;
    QColor customColor_;
    bool usesCustomColor_ = false;
    std::optional<QByteArray> iconImageData_;
    QSet<QUuid> selectedTagIDs_;
    std::optional<QString> rootFolder_;
    std::optional<QString> notesFolder_;
    std::optional<QString> grantFailedPath_;
    std::optional<QString> notesGrantFailedPath_;
    std::optional<ScanPresentation> scan_;
    QPointer<Workspace> saved_;
    QString error_;
};
