/*
 * Builds the bare window: a File menu holding Quit and a centred placeholder as the central
 * widget.
 */
#include "shell/ui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenuBar>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Orvel"));
    resize(1200, 800);

    auto* fileMenu = menuBar()->addMenu(tr("&File"));
    auto* quit = fileMenu->addAction(tr("Quit Orvel"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    // Quit closes the window instead of ending the application, so whatever handles or filters the
    // close event can still refuse.
    connect(quit, &QAction::triggered, this, &QWidget::close);

    auto* placeholder = new QLabel(tr("No connection selected"), this);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
}
