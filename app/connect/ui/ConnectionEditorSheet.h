#pragma once

#include "connect/forms/ConnectionForm.h"
#include "connect/ui/ConnectionKindFields.h"

#include <QDialog>
#include <QPointer>

class Connection;
class ConnectionEditorFooter;
class ConnectionIconRow;
class ConnectionTestRunner;
class EditorSheetChrome;
class ModelContext;
class QFormLayout;
class QLabel;
class QPushButton;

// The sheet in which a person creates a connection of any kind or edits one. Every value lives
// in its ConnectionForm; the rows are made from it and follow it. The kind's section is made
// again only when what decides its rows changes, and the field being typed in keeps its focus
// and cursor across that.
class ConnectionEditorSheet : public QDialog {
    Q_OBJECT
public:
    // `editing` none for a new connection, which starts from the hand-over or `initialKind`.
    ConnectionEditorSheet(ModelContext* context, Connection* editing, ConnectionKind initialKind,
                          const ConnectionForm::HandOver& handOver, QWidget* parent = nullptr);

    ConnectionForm* form() const { return form_; }
    EditorSheetChrome* chrome() const { return chrome_; }
    QFormLayout* formLayout() const { return layout_; }
    ConnectionIconRow* iconRow() const { return iconRow_; }
    QPushButton* confirmButton() const { return confirm_; }
    ConnectionEditorFooter* footer() const { return footer_; }
    ConnectionTestRunner* testRunner() const { return runner_; }
    QLabel* saveErrorLabel() const { return saveError_; }
    // How often the kind's section was made (for checking that typing does not remake it).
    int rebuildCount() const { return rebuilds_; }

    // Read when the sheet appears.
    void setHandOver(const ConnectionForm::HandOver& handOver) { handOver_ = handOver; }

    // Seconds after appearing at which ORVEL_OPEN_ICON_PICKER opens the picker.
    static constexpr int iconPickerDelayMs = 700;

Q_SIGNALS:
    // The form's hand-over, for the window to apply to its state.
    void pendingKindConsumed();
    void pendingWorkspaceConsumed();
    void selectWorkspace(const QUuid& id);
    void openRequested(Connection* connection);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // What decides the rows of the lower part of the form.
    struct Shape {
        ConnectionKind kind;
        DatabaseTLSMode tls;
        SQLServerAuth sqlServerAuth;
        FTPSecurity ftpSecurity;
        bool webdavUsesTLS;
        bool showAdvanced;
        bool clientCertificateBlank;
        bool operator==(const Shape&) const = default;
    };
    Shape shape() const;
    void appear();
    void rebuildIfNeeded();
    void rebuild();
    void refreshChrome();

    ConnectionForm* form_;
    ModelContext* context_;
    ConnectionForm::HandOver handOver_;
    QWidget* content_;
    QFormLayout* layout_;
    EditorSheetChrome* chrome_;
    QPushButton* confirm_ = nullptr;
    ConnectionEditorFooter* footer_ = nullptr;
    ConnectionTestRunner* runner_ = nullptr;
    QLabel* saveError_ = nullptr;
    ConnectionIconRow* iconRow_ = nullptr;
    int dynamicStart_ = 0;
    std::optional<Shape> shown_;
    bool appeared_ = false;
    // The general rows are in place (loading changes values before they are).
    bool built_ = false;
    int rebuilds_ = 0;
};
