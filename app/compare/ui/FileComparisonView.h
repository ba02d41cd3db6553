#pragma once

// One file comparison on screen: a message for files too large or unreadable, the binary view
// for binary files, and for text an options bar over the aligned diff in one column or side by
// side, with copying across, the unsaved-changes bar and the patch export. It observes its
// model and keeps only layout; a new pair of files gets a new view.
#include "compare/FileComparisonModel.h"
#include "compare/ui/BinaryCompareView.h"
#include "compare/ui/diff/SideBySideDiffView.h"
#include "compare/ui/diff/SingleColumnDiffView.h"
#include "widgets/ui/text/EditorMessageView.h"

#include <QMessageBox>

#include <QPointer>
#include <QWidget>

class ChangeNavigationControls;
class DefaultsSuite;
class DiffNavigator;
class MiddleElidedLabel;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

class FileComparisonView : public QWidget {
    Q_OBJECT
public:
    FileComparisonView(FileComparisonSetup setup, DefaultsSuite& suite, QWidget* parent = nullptr);

    FileComparisonModel* model() const { return m_model; }
    DiffNavigator* navigator() const { return m_navigator; }

    // What stands in the view; null when that part is not shown.
    QWidget* optionsBar() const { return m_bar; }
    QToolButton* unifiedButton() const { return m_unified; }
    QToolButton* sideBySideButton() const { return m_sideBySide; }
    MiddleElidedLabel* nameLabel() const { return m_name; }
    QCheckBox* collapseBox() const { return m_collapse; }
    QToolButton* ignoreMenuButton() const { return m_ignore; }
    QLabel* noChangesLabel() const { return m_noChanges; }
    QToolButton* copyIntoAButton() const { return m_copyIntoA; }
    QToolButton* copyIntoBButton() const { return m_copyIntoB; }
    ChangeNavigationControls* navigationControls() const { return m_controls; }
    QToolButton* exportButton() const { return m_export; }
    QWidget* unsavedBar() const { return m_unsavedBar; }
    QLabel* unsavedLabel() const { return m_unsavedLabel; }
    QPushButton* revertButton() const { return m_revert; }
    QPushButton* saveButton() const { return m_save; }
    EditorMessageView* message() const { return m_message; }
    SingleColumnDiffView* singleColumn() const { return m_single; }
    SideBySideDiffView* sideBySide() const { return m_split; }
    BinaryComparisonView* binaryView() const { return m_binary; }
    QMessageBox* saveErrorAlert() const { return m_saveAlert; }
    QMessageBox* patchErrorAlert() const { return m_patchAlert; }

    // A side that cannot be read makes no patch: an alert says why, nothing is copied or saved.
    void copyPatch();
    void savePatch();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showPatchFailure(const QString& error);
    enum class Shown { None, Message, Binary, Text };
    void refresh();
    void buildText();
    void refreshBar();
    void refreshBody();
    void showSaveError();
    void showMessage(const QString& symbol, const QString& title, const QString& text);
    void clearBody();
    QToolButton* makeExportButton(QWidget* parent, bool enabled);
    QWidget* editWindow() const;

    FileComparisonModel* m_model;
    DiffNavigator* m_navigator;
    QVBoxLayout* m_layout;
    Shown m_shown = Shown::None;
    QString m_shownMessage;

    QWidget* m_bar = nullptr;
    QToolButton* m_unified = nullptr;
    QToolButton* m_sideBySide = nullptr;
    MiddleElidedLabel* m_name = nullptr;
    QCheckBox* m_collapse = nullptr;
    QToolButton* m_ignore = nullptr;
    QMenu* m_ignoreMenu = nullptr;
    QLabel* m_noChanges = nullptr;
    QWidget* m_changeItems = nullptr;
    QToolButton* m_copyIntoA = nullptr;
    QToolButton* m_copyIntoB = nullptr;
    ChangeNavigationControls* m_controls = nullptr;
    QToolButton* m_export = nullptr;
    QWidget* m_unsavedBar = nullptr;
    QLabel* m_unsavedLabel = nullptr;
    QPushButton* m_revert = nullptr;
    QPushButton* m_save = nullptr;
    QWidget* m_body = nullptr;
    QVBoxLayout* m_bodyLayout = nullptr;
    QPointer<EditorMessageView> m_message;
    QPointer<SingleColumnDiffView> m_single;
    QPointer<SideBySideDiffView> m_split;
    QPointer<BinaryComparisonView> m_binary;
    QPointer<QMessageBox> m_saveAlert;
    QPointer<QMessageBox> m_patchAlert;
    // What the rows shown were last rendered from (and the two columns into; the one-column view
    // holds what it shows): a run that ends on the same rows (the texts read after the comparison
    // handed in) renders nothing again.
    struct RenderKey {
        QList<AlignedRow> rows;
        DiffStyle style = DiffStyle::Unified;
        std::optional<SyntaxLanguage> language;
        DiffPalette::Appearance appearance{};
        bool operator==(const RenderKey&) const = default;
    };
    std::optional<RenderKey> renderedFrom_;
    SideBySideColumns renderedSplit_;
};
