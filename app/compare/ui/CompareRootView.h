#pragma once

// The content of every comparison window: the sides bar over the folder or text comparison,
// the drop highlight over both, and the alert when comparing again fails. It observes its model
// and keeps only layout and the drag's state.
#include "compare/CompareRootModel.h"
#include "compare/ui/FileComparisonView.h"
#include "compare/ui/FolderComparisonView.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class CompareDropOverlay;
class CompareSidesBar;
class DefaultsSuite;
class QMimeData;
class QVBoxLayout;

// The moment of the last drop, none once a drag has entered since.
struct CompareDropClock {
    std::optional<qint64> droppedAt;  // milliseconds
};

class CompareRootView : public QWidget {
    Q_OBJECT
public:
    CompareRootView(CompareSession session, QPointer<CompareEditState> editState, DefaultsSuite& suite,
                    QWidget* parent = nullptr);

    CompareRootModel* model() const { return m_model; }
    CompareSidesBar* sidesBar() const { return m_bar; }
    CompareDropOverlay* dropOverlay() const { return m_overlay; }
    FolderComparisonView* folderView() const { return m_folder; }
    FileComparisonView* fileView() const { return m_file; }
    QMessageBox* failureAlert() const { return m_alert; }
    const CompareDropClock& dropClock() const { return m_clock; }

    void chooseSide(CompareSide side);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void showSession();
    void showFailure();
    CompareDropTarget targetAt(const QMimeData* data, const QPointF& at) const;
    // The paths a drop hands on: one folder dropped beside a file is paired with that file's folder.
    QStringList folderBesideFile(const QStringList& paths, CompareDropTarget target) const;

    CompareRootModel* m_model;
    DefaultsSuite& m_suite;
    CompareSidesBar* m_bar;
    QVBoxLayout* m_layout;
    QPointer<FolderComparisonView> m_folder;
    QString m_folderIdentity;
    QPointer<FileComparisonView> m_file;
    CompareDropOverlay* m_overlay;
    QPointer<QMessageBox> m_alert;
    CompareDropClock m_clock;
};
