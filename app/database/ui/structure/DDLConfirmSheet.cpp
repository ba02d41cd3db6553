#include "database/ui/structure/DDLConfirmSheet.h"

#include "database/tab/DatabaseTabModel.h"
#include "widgets/ui/UiStyle.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

DDLConfirmSheet::DDLConfirmSheet(DatabaseTabModel& model, const DatabaseTab::DDLRequest& request, QWidget* parent)
    : StructureSheet(model, 440, false, QStringLiteral("Execute"), parent),
      request_(request),
      area_(new QScrollArea(this)),
      list_(new QWidget) {
    setTitle(request.title);
    auto* rows = new QVBoxLayout(list_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    for (const QString& sql : request.statements) rows->addWidget(new StatementText(sql, list_));
    rows->addStretch(1);
    area_->setWidget(list_);
    area_->setWidgetResizable(true);
    area_->setFrameShape(QFrame::NoFrame);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->setBackgroundRole(QPalette::Window);
    list_->setBackgroundRole(QPalette::Window);
    body()->addWidget(area_);
    body()->addWidget(noteLabel(QStringLiteral("These statements run against the live database and cannot be undone."),
                                UiStyle::secondary(palette()), this));
    addButtonRow();
    QPalette red = confirmButton()->palette();
    red.setColor(QPalette::Button, UiStyle::red());
    red.setColor(QPalette::ButtonText, Qt::white);
    confirmButton()->setPalette(red);
    confirmButton()->setAccessibleDescription(QStringLiteral("destructive"));
    connect(confirmButton(), &QPushButton::clicked, this, [this] {
        // Only the statements (and the changes they came from) go to the model; the run's
        // progress and outcome show in the structure tab, not here.
        model_.structure().runDDL(request_);
        accept();
    });
    // Return must never run DDL: nothing is the default, and focus starts on Cancel.
    cancelButton()->setFocus();
    fitList();
}

QStringList DDLConfirmSheet::shownStatements() const {
    QStringList out;
    for (const StatementText* statement : list_->findChildren<StatementText*>(Qt::FindDirectChildrenOnly))
        out << statement->text();
    return out;
}

int DDLConfirmSheet::maximumListHeight() const {
    const QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    int height = window ? window->height() : 0;
    if (height <= 0) {
        const QScreen* screen = this->screen();
        height = screen ? screen->availableGeometry().height() : 800;
    }
    return std::max(60, height * 6 / 10);
}

void DDLConfirmSheet::fitList() {
    // The list's height at the width it is shown at (before the first layout, the sheet's
    // narrowest), room left for a scroll bar, capped so the buttons stay on screen.
    const int shownWidth =
        area_->viewport()->width() > 0 && isVisible() ? area_->viewport()->width() : minimumWidth() - 32;
    const int width = std::max(1, shownWidth - area_->verticalScrollBar()->sizeHint().width());
    int natural = list_->layout()->totalHeightForWidth(width);
    if (natural < 0) natural = list_->sizeHint().height();
    const int height = std::min(natural, maximumListHeight());
    if (area_->minimumHeight() == height && area_->maximumHeight() == height) return;
    area_->setMinimumHeight(height);
    area_->setMaximumHeight(height);
    fitHeight();
}

void DDLConfirmSheet::resizeEvent(QResizeEvent* event) {
    StructureSheet::resizeEvent(event);
    fitList();
}

void DDLConfirmSheet::showEvent(QShowEvent* event) {
    StructureSheet::showEvent(event);
    fitList();
    cancelButton()->setFocus();
}

#include "moc_DDLConfirmSheet.cpp"
