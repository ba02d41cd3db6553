#include "automation/ui/FolderLimitSection.h"
#include "automation/ui/FolderLimitSectionTesting.h"
#include "common/HomePaths.h"

#include "automation/approvals/LocalFolderPolicy.h"
#include "automation/ui/PaneText.h"
#include "automation/ui/ServerPane.h"
#include "common/prefs/DefaultsSuite.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "widgets/ui/UiStyle.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

std::optional<QString> dialogChooser(QWidget* parent, const QString& prompt, const QString& message,
                                     const QString& start) {
    // The caption carries the prompt and the message; the native dialog has no room for both.
    const QString folder = QFileDialog::getExistingDirectory(parent, prompt + QStringLiteral(" — ") + message,
                                                             dialogStartFolder(start), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) return std::nullopt;
    return folder;
}

FolderLimitSectionTesting::Chooser& chooser() {
    static FolderLimitSectionTesting::Chooser current = dialogChooser;
    return current;
}

MiddleElidedLabel* pathLabel(const QString& path, QWidget* parent) {
    auto* label = new MiddleElidedLabel(parent);
    UiStyle::setTextColor(label, UiStyle::secondary(label->palette()));
    label->setFullText(path);
    return label;
}

}  // namespace

namespace FolderLimitSectionTesting {
void setChooser(Chooser chooser) { ::chooser() = chooser ? std::move(chooser) : dialogChooser; }
}  // namespace FolderLimitSectionTesting

bool FolderLimitSection::isAppSandboxed() { return qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID"); }

FolderLimitSection::FolderLimitSection(ServerPane& pane, QWidget* parent) : QWidget(parent), pane_(pane) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    if (isAppSandboxed()) {
        column->addWidget(PaneText::secondary(
            QStringLiteral(
                "The macOS sandbox limits automation, like the rest of Orvel, to the folders you have granted "
                "in Settings > Folders. `orvel get`, `orvel put` and `orvel sync` cannot reach anywhere else."),
            12, this));
        return;
    }
    enabled_ = LocalFolderPolicy::localRootEnabled(pane_.suite());
    root_ = LocalFolderPolicy::localRootFolder(pane_.suite(), pane_.home());

    switch_ = new QCheckBox(QStringLiteral("Limit automation to a folder"), this);
    switch_->setChecked(enabled_);
    column->addWidget(switch_);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    folderRow_ = new QWidget(this);
    auto* folderLine = new QHBoxLayout(folderRow_);
    folderLine->setContentsMargins(0, 0, 0, 0);
    folderLine->setSpacing(10);
    folder_ = pathLabel(root_, folderRow_);
    folderLine->addWidget(folder_, 1);
    choose_ = new QPushButton(QStringLiteral("Choose…"), folderRow_);
    folderLine->addWidget(choose_);
    reset_ = new QPushButton(QStringLiteral("Reset"), folderRow_);
    folderLine->addWidget(reset_);
    form->addRow(QStringLiteral("Folder"), folderRow_);
    addRow_ = new QWidget(this);
    auto* addLine = new QHBoxLayout(addRow_);
    addLine->setContentsMargins(0, 0, 0, 0);
    add_ = new QPushButton(QStringLiteral("Add…"), addRow_);
    addLine->addWidget(add_);
    addLine->addStretch(1);
    form->addRow(QStringLiteral("Also allowed"), addRow_);
    column->addLayout(form);
    rowColumn_ = new QVBoxLayout;
    rowColumn_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(rowColumn_);
    messageLabel_ = PaneText::secondary(QString(), 10, this);
    // A refusal names paths; it is shown as it stands.
    messageLabel_->setTextFormat(Qt::PlainText);
    column->addWidget(messageLabel_);

    connect(switch_, &QCheckBox::toggled, this, &FolderLimitSection::setLocalRootEnabled);
    connect(choose_, &QPushButton::clicked, this, &FolderLimitSection::chooseFolder);
    connect(reset_, &QPushButton::clicked, this, &FolderLimitSection::resetFolder);
    connect(add_, &QPushButton::clicked, this, &FolderLimitSection::addFolder);
    connect(&pane_, &ServerPane::alsoAllowedChanged, this, &FolderLimitSection::rebuildRows);
    rebuildRows();
    refresh();
}

void FolderLimitSection::setLocalRootEnabled(bool enabled) {
    enabled_ = enabled;
    pane_.suite().setBool(QString::fromLatin1(LocalFolderPolicy::enabledKey), enabled);
    refresh();
}

void FolderLimitSection::setRoot(const QString& path) {
    root_ = path;
    pane_.suite().setObject(QString::fromLatin1(LocalFolderPolicy::pathKey), path);
    folder_->setFullText(path);
    refresh();
}

void FolderLimitSection::chooseFolder() {
    if (const std::optional<QString> folder =
            chooser()(this, QStringLiteral("Use Folder"),
                      QStringLiteral("Automation may read and write only inside this folder."), root_))
        setRoot(QDir::cleanPath(*folder));
}

void FolderLimitSection::resetFolder() { setRoot(QDir::cleanPath(pane_.home())); }

void FolderLimitSection::addFolder() {
    const std::optional<QString> folder = chooser()(
        this, QStringLiteral("Allow Folder"),
        QStringLiteral("Automation may also read and write inside this folder, until you remove it here."), QString());
    if (!folder || folder->isEmpty()) return;
    const QString refusal =
        LocalFolderPolicy::localRootRefusal(pane_.suite(), pane_.home(), *folder, QStringLiteral("Allow"));
    if (!refusal.isEmpty() && !refusal.contains(QLatin1String("is outside the folder automation may use"))) {
        message_ = refusal;
        refresh();
        return;
    }
    message_.reset();
    LocalFolderPolicy::addLocalRootAlsoAllowed(pane_.suite(), *folder);
    pane_.reloadAlsoAllowed();
    refresh();
}

void FolderLimitSection::removeFolder(const QString& path) {
    QStringList stored = pane_.suite().object(QString::fromLatin1(LocalFolderPolicy::alsoAllowedKey)).toStringList();
    stored.removeAll(path);
    LocalFolderPolicy::setLocalRootAlsoAllowed(pane_.suite(), stored);
    pane_.reloadAlsoAllowed();
}

void FolderLimitSection::rebuildRows() {
    // A row may be rebuilt from inside its own button's click.
    for (QWidget* row : rows_) {
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
    for (const QString& path : pane_.alsoAllowed()) {
        auto* row = new QWidget(this);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        line->addWidget(pathLabel(path, row), 1, Qt::AlignVCenter);
        auto* remove = new QPushButton(QStringLiteral("Remove"), row);
        line->addWidget(remove, 0, Qt::AlignVCenter);
        connect(remove, &QPushButton::clicked, this, [this, path] { removeFolder(path); });
        rowColumn_->addWidget(row);
        row->show();
        rows_.append(row);
    }
    refresh();
}

void FolderLimitSection::refresh() {
    if (!switch_) return;
    folderRow_->setEnabled(enabled_);
    addRow_->setEnabled(enabled_);
    for (QWidget* row : rows_) row->setEnabled(enabled_);
    reset_->setVisible(QDir::cleanPath(root_) != QDir::cleanPath(pane_.home()));
    PaneText::showOptional(messageLabel_, message_);
}

#include "moc_FolderLimitSection.cpp"
