/*
 * Keeps one settings window per process and fills it with a sidebar of panes and the view of the
 * selected one. Four function-local statics hold the shared state: the window last opened, the
 * last pane title, the registered makers and the pending pane. An opening creates a frame, then a
 * SettingsView inside it, whose constructor takes its first selection from the pending pane and
 * builds the view through that pane's maker. Because the constructor reads these statics, the
 * opening functions must set them before creating the view. The frame's geometry is stored when
 * the window closes and restored by the next one.
 */
#include "shell/ui/SettingsWindow.h"

#include "common/prefs/OrvelPreferences.h"
#include "shell/SettingsWindowLocator.h"
#include "shell/settings/SettingsModel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMap>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace {
const QString frameKey = QStringLiteral("OrvelSettingsWindow");

// A closed window stays here, hidden, until it is deleted; the QPointer then turns null by itself.
// Callers that want an open window must therefore test isVisible() as well.
QPointer<QWidget>& openedWindow() {
    static QPointer<QWidget> w;
    return w;
}
QString& lastPaneTitle() {
    static QString title = QStringLiteral("General");
    return title;
}
QMap<SettingsPane, SettingsWindow::PaneMaker>& paneMakers() {
    static QMap<SettingsPane, SettingsWindow::PaneMaker> makers;
    return makers;
}
std::optional<SettingsPane>& pending() {
    static std::optional<SettingsPane> pane;
    return pane;
}

// The top-level window; it keeps its frame under "OrvelSettingsWindow" in the suite.
class SettingsFrame : public QWidget {
public:
    SettingsFrame() {
        setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
        setObjectName(QStringLiteral("settings"));
    }

protected:
    // The geometry is written on close alone, so a move or resize reaches the suite only once the
    // window is closed.
    void closeEvent(QCloseEvent* event) override {
        OrvelPreferences::shared().defaults().setData(frameKey, saveGeometry());
        QWidget::closeEvent(event);
    }
};

// A pane no area registered a view for: a plain page names it.
QWidget* awaitedPane(SettingsPane pane) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addWidget(new QLabel(SettingsPanes::title(pane), page), 0, Qt::AlignTop);
    return page;
}
}  // namespace

SettingsView::SettingsView(ModelContext* context, QWidget* parent)
    : QWidget(parent), m_context(context), m_model(std::make_unique<SettingsModel>(OrvelPreferences::shared())) {
    auto* split = new QHBoxLayout(this);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);
    m_sidebar = new QListWidget(this);
    m_sidebar->setMinimumWidth(170);
    m_sidebar->setMaximumWidth(220);
    m_sidebar->setObjectName(QStringLiteral("settingsSidebar"));
    for (const SettingsPane pane : SettingsPanes::allCases()) {
        auto* row = new QListWidgetItem(SettingsPanes::title(pane), m_sidebar);
        row->setData(Qt::UserRole, SettingsPanes::rawValue(pane));
    }
    split->addWidget(m_sidebar);
    m_detail = new QWidget(this);
    new QVBoxLayout(m_detail);
    m_detail->layout()->setContentsMargins(0, 0, 0, 0);
    split->addWidget(m_detail, 1);
    setMinimumSize(620, 430);

    // Worked out once: the pending pane, else the environment's, else General.
    m_selection = pending().value_or(initialSettingsPane().value_or(SettingsPane::general));
    // Runs before the sidebar is connected, so the first pane is built exactly once, from here.
    // From then on a row change reaches it through select().
    showSelection();
    connect(m_sidebar, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row < 0) return;
        if (const auto pane = SettingsPanes::fromRawValue(m_sidebar->item(row)->data(Qt::UserRole).toString()))
            select(*pane);
    });
}

SettingsView::~SettingsView() = default;

void SettingsView::select(SettingsPane pane) {
    // Selecting the shown pane again keeps its view and whatever is typed in it. The m_pane test
    // lets a selection without a view still be built.
    if (pane == m_selection && m_pane) return;
    m_selection = pane;
    showSelection();
}

void SettingsView::showSelection() {
    const int row = int(SettingsPanes::allCases().indexOf(m_selection));
    if (m_sidebar->currentRow() != row) {
        // The row is moved to match m_selection, which is already set; without the blocker this
        // would come back as a row change by the person.
        const QSignalBlocker quiet(m_sidebar);
        m_sidebar->setCurrentRow(row);
    }
    // Deletion waits for the event loop, so a pane whose own handler led to this switch can finish
    // first.
    if (m_pane) m_pane->deleteLater();
    // Three cases end at the plain page: no maker registered, an empty maker, and a maker that
    // returns null.
    const auto maker = paneMakers().constFind(m_selection);
    m_pane =
        maker != paneMakers().cend() && *maker ? (*maker)(SettingsWindow::PaneContext{*m_model, m_context}) : nullptr;
    if (!m_pane) m_pane = awaitedPane(m_selection);
    m_detail->layout()->addWidget(m_pane);
    lastPaneTitle() = SettingsPanes::title(m_selection);
    if (QWidget* w = openedWindow()) w->setWindowTitle(lastPaneTitle());
}

namespace SettingsWindow {

QWidget* settingsWindow() { return openedWindow(); }
QString settingsWindowTitle() { return lastPaneTitle(); }
std::optional<SettingsPane> pendingSettingsPane() { return pending(); }

void openSettingsWindow(ModelContext* context) {
    if (QWidget* open = openedWindow(); open && open->isVisible()) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto* frame = new SettingsFrame;
    frame->setWindowTitle(lastPaneTitle());
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    // A closed window kept from before is dropped.
    if (QWidget* old = openedWindow()) old->deleteLater();
    // Must come before the SettingsView is made: showSelection() sets the title through
    // openedWindow(), and would otherwise leave the new frame with the previous pane's title.
    openedWindow() = frame;
    layout->addWidget(new SettingsView(context, frame));
    frame->setMinimumSize(620, 430);
    // Without a stored frame, or when Qt rejects the stored bytes, the window opens at 720 by 620
    // in the middle of the primary screen.
    const std::optional<QByteArray> saved = OrvelPreferences::shared().defaults().data(frameKey);
    if (!saved || !frame->restoreGeometry(*saved)) {
        frame->resize(720, 620);
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            frame->move(screen->availableGeometry().center() - frame->rect().center());
    }
    frame->show();
    frame->raise();
    frame->activateWindow();
}

void openSettingsPane(ModelContext* context, SettingsPane pane) {
    // Set only around the opening: the SettingsView constructor reads it, and the reset below lets
    // a later plain opening start on the environment's pane or General.
    pending() = pane;
    if (QWidget* open = openedWindow()) {
        // Closing first stores the old frame, which the new window then restores. Clearing the
        // pointer keeps openSettingsWindow() from raising the old window instead of making one.
        open->close();
        open->deleteLater();
        openedWindow() = nullptr;
    }
    openSettingsWindow(context);
    pending().reset();
}

void registerPaneView(SettingsPane pane, PaneMaker make) { paneMakers().insert(pane, std::move(make)); }
// A missing pane yields an empty function, hence false, and value() adds no entry to the map.
bool hasPaneView(SettingsPane pane) { return bool(paneMakers().value(pane)); }

void install(ModelContext* context, std::function<std::optional<QString>()> menuPending) {
    SettingsWindowLocator::install([]() -> QWidget* {
        QWidget* open = openedWindow();
        return open && open->isVisible() ? open : nullptr;
    });
    // The opener asks menuPending at every call, not once here. No answer, or a raw value that
    // names no pane, falls back to a plain opening. The context pointer is kept as given, so it
    // must stay valid as long as the opener can be called.
    SettingsWindowLocator::installOpener([context, menuPending = std::move(menuPending)] {
        const std::optional<QString> raw = menuPending ? menuPending() : std::nullopt;
        const std::optional<SettingsPane> pane = raw ? SettingsPanes::fromRawValue(*raw) : std::nullopt;
        if (pane) return openSettingsPane(context, *pane);
        openSettingsWindow(context);
    });
}

}  // namespace SettingsWindow

#include "moc_SettingsWindow.cpp"
