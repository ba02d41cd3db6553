#pragma once

#include "library/records/ConnectionKind.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <optional>

class Connection;
class ModelContext;
class QDialog;
class QWidget;
class UIState;
class ViewRegistry;

// Presents the main window's sheets and its one alert from the window's state and the queue of
// trust requests, one at a time, window-modal. Each decision runs through a queued call, so a
// flag set while a sheet closes is seen once it has closed. Closing a sheet clears the value
// that drove it; a sheet whose value went back is closed.
class SheetPresenter : public QObject {
    Q_OBJECT
public:
    enum class Sheet {
        none,
        databaseChooser,
        addConnection,
        editConnection,
        trust,
        workspaceEditor,
        unsupportedKind,
        unrevealedFolder
    };

    SheetPresenter(UIState& ui, QWidget* window, ModelContext* context, const ViewRegistry& registry,
                   QObject* parent = nullptr);
    ~SheetPresenter() override;

    Sheet current() const { return current_; }
    QDialog* currentDialog() const { return dialog_.data(); }
    // The request the trust sheet shows, while it shows one.
    std::optional<QUuid> trustRequestID() const { return trustRequestID_; }

    static QString unsupportedTitle(std::optional<ConnectionKind> kind);
    static QString unrevealedTitle();
    static QString unrevealedMessage(const QString& folder);
    // Empty while no kind is set.
    static QString unsupportedMessage(std::optional<ConnectionKind> kind);

public Q_SLOTS:
    // Looks again at what should be shown, on the next pass of the event loop.
    void schedule();

private:
    void present();
    bool stillWanted() const;
    void show(Sheet sheet, QDialog* dialog);
    void finished();

    UIState& ui_;
    QPointer<QWidget> window_;
    ModelContext* context_;
    const ViewRegistry& registry_;
    Sheet current_ = Sheet::none;
    QPointer<QDialog> dialog_;
    QPointer<Connection> editing_;
    std::optional<QUuid> trustRequestID_;
    std::optional<ConnectionKind> shownKind_;
    QPointer<Connection> shownFolder_;
    bool queued_ = false;
};
