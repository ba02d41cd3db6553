/*
 * Builds the Folders settings pane and keeps it in step with GrantedFoldersStore. The constructor
 * creates the fixed sections once and keeps pointers to the parts that change later. Button clicks
 * only call the store; its foldersChanged and filesChanged signals lead to refresh(), which
 * updates the SSH row and rebuilds the list of grants from scratch. The pane therefore shows what
 * the store reports and not what a click was expected to do.
 */
#include "shell/ui/FoldersPane.h"

#include "common/HomePaths.h"
#include "security/GrantedFoldersStore.h"
#include "shell/ui/SettingsForm.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

// Plain text format keeps Qt from reading markup into the string.
QLabel* tinted(const QString& text, qreal points, const QColor& color) {
    QLabel* label = UiStyle::plainLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(UiStyle::font(points));
    UiStyle::setTextColor(label, color);
    return label;
}

// What folderRow hands back: the whole row for placing in a layout, and the two labels a caller
// may want to change afterwards. The row has no parent until a layout adopts it.
struct FolderRow {
    QWidget* widget = nullptr;
    QLabel* icon = nullptr;
    QLabel* subtitle = nullptr;
};

// Symbol, title over a one-line subtitle cut in the middle, and the trailing item.
FolderRow folderRow(const QString& symbol, const QColor& tint, const QString& title, const QString& subtitle,
                    QWidget* trailing) {
    FolderRow made;
    made.widget = new QWidget;
    auto* row = new QHBoxLayout(made.widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    made.icon = new QLabel(made.widget);
    made.icon->setPixmap(SymbolCatalog::pixmap(symbol, 16, tint));
    row->addWidget(made.icon);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    QLabel* name = UiStyle::plainLabel(title);
    name->setTextFormat(Qt::PlainText);
    name->setFont(UiStyle::font(12.5, QFont::Medium));
    lines->addWidget(name);
    // Elides by itself, so it is given the full path and not a shortened one.
    auto* path = new MiddleElidedLabel(made.widget);
    path->setFont(UiStyle::font(11));
    UiStyle::setTextColor(path, UiStyle::secondary(path->palette()));
    path->setFullText(subtitle);
    made.subtitle = path;
    lines->addWidget(path);
    // The stretch gives the text column the spare width, which pushes the trailing item to the
    // right edge and leaves the path as much room as possible. Adding the column here also gives
    // its labels their parent.
    row->addLayout(lines, 1);
    if (trailing) row->addWidget(trailing);
    return made;
}

// Small buttons of a section header: plain, 11 points, the accent colour, their own case.
QPushButton* headerButton(const QString& text) {
    auto* button = new QPushButton(text);
    button->setFlat(true);
    button->setFont(UiStyle::font(11));
    // Changes one role in a copy of the button's own palette, so the other colours stay as they
    // were.
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, UiStyle::accent(palette));
    button->setPalette(palette);
    return button;
}

}  // namespace

FoldersPane::FoldersPane(GrantedFoldersStore& store, QWidget* parent) : QWidget(parent), m_store(store) {
    setObjectName(QStringLiteral("foldersPane"));
    const QString home = realHomeFolder();
    // A home of "/" is handled apart because plain joining would give "//.ssh"; "/home/u" gives
    // "/home/u/.ssh". The result is both the subtitle shown and the path that refresh() asks the
    // store about, so the two must stay the same string.
    m_sshPath = home == QLatin1String("/") ? QStringLiteral("/.ssh") : home + QStringLiteral("/.ssh");
    QVBoxLayout* column = SettingsForm::column(this);

    QGroupBox* intro = SettingsForm::section(column);
    intro->layout()->addWidget(SettingsForm::secondaryText(QStringLiteral(
        "Orvel runs in the App Sandbox: it can only read and write the locations listed here. The system has "
        "no \u201Centire filesystem\u201D switch for sandboxed apps. To give Orvel (and its terminals) access "
        "to more, grant a folder. You can grant something as broad as your home folder.")));

    QGroupBox* always = SettingsForm::section(column, QStringLiteral("Always Available"));
    // A function and not one shared label, since a widget can sit in only one row and two rows
    // need this text.
    const auto automatic = [this] {
        return tinted(QStringLiteral("Granted automatically"), 10.5, UiStyle::tertiary(palette()));
    };
    const FolderRow downloads =
        folderRow(QStringLiteral("arrow.down.circle"), UiStyle::green(), QStringLiteral("Downloads"),
                  downloadsPath(QStandardPaths::standardLocations(QStandardPaths::DownloadLocation)), automatic());
    m_downloads = downloads.subtitle;
    always->layout()->addWidget(downloads.widget);
    always->layout()->addWidget(folderRow(QStringLiteral("shippingbox"), UiStyle::green(),
                                          QStringLiteral("App Storage"), QStringLiteral("Orvel\u2019s own container"),
                                          automatic())
                                    .widget);

    QGroupBox* ssh = SettingsForm::section(column, QStringLiteral("SSH"));
    // Holds both the "Granted" text and the grant button; refresh() shows exactly one of them.
    auto* trailing = new QWidget;
    auto* trailingRow = new QHBoxLayout(trailing);
    trailingRow->setContentsMargins(0, 0, 0, 0);
    m_sshGrantedLabel = tinted(QStringLiteral("Granted"), 10.5, UiStyle::tertiary(palette()));
    m_sshButton = new QPushButton(QStringLiteral("Grant .ssh Folder\u2026"));
    m_sshButton->setFont(UiStyle::font(11));
    trailingRow->addWidget(m_sshGrantedLabel);
    trailingRow->addWidget(m_sshButton);
    const FolderRow sshRow = folderRow(QStringLiteral("key"), UiStyle::orange(),
                                       QStringLiteral("SSH Keys and Known Hosts"), m_sshPath, trailing);
    // Kept so that refresh() can change the tint; the orange given above is only the starting
    // colour.
    m_sshIcon = sshRow.icon;
    ssh->layout()->addWidget(sshRow.widget);
    SettingsForm::footer(
        column,
        QStringLiteral("Lets SSH and SFTP connections read key files and their certificates, and trust a server "
                       "your own ssh already knows from known_hosts instead of asking again. Orvel never writes "
                       "to this folder."),
        11);

    // This section is filled from the top: header, placeholder, then the grant rows that refresh()
    // appends.
    m_granted = SettingsForm::section(column);
    auto* header = new QHBoxLayout;
    header->addWidget(new QLabel(QStringLiteral("Granted Folders"), m_granted));
    header->addStretch(1);
    m_homeButton = headerButton(QStringLiteral("Grant Home Folder\u2026"));
    m_addButton = headerButton(QStringLiteral("Add Folder\u2026"));
    header->addWidget(m_homeButton);
    header->addWidget(m_addButton);
    // QLayout itself has no addLayout. The cast is unchecked and relies on SettingsForm::section
    // giving the box a QVBoxLayout.
    static_cast<QVBoxLayout*>(m_granted->layout())->addLayout(header);
    m_placeholder = SettingsForm::secondaryText(QStringLiteral("No folders granted yet."));
    m_granted->layout()->addWidget(m_placeholder);
    SettingsForm::footer(column, QStringLiteral("These grants are stored on this computer only and are never synced."),
                         11);

    // What the grants answer is dropped: the lists arrive through the store's signals.
    connect(m_homeButton, &QPushButton::clicked, this, [this] { (void)m_store.grantHomeFolder(); });
    connect(m_addButton, &QPushButton::clicked, this, [this] { (void)m_store.grantFolder(); });
    connect(m_sshButton, &QPushButton::clicked, this, [this] { (void)m_store.grantSSHFolder(); });
    connect(&m_store, &GrantedFoldersStore::foldersChanged, this, &FoldersPane::refresh);
    connect(&m_store, &GrantedFoldersStore::filesChanged, this, &FoldersPane::refresh);
    // Must come last: it uses the SSH widgets, the placeholder and the section created above, and
    // lists grants that existed before the signals were connected.
    refresh();
}

// Looks at the first entry only: an empty list, or one whose first entry is empty, gives the
// "~/Downloads" text even if later entries hold a path.
QString FoldersPane::downloadsPath(const QStringList& reported) {
    return reported.isEmpty() || reported.first().isEmpty() ? QStringLiteral("~/Downloads") : reported.first();
}

// Brings the pane in line with the store. The grant rows are thrown away and made anew instead of
// compared, so pointers taken from grantRows() do not outlast a refresh.
void FoldersPane::refresh() {
    m_sshGranted = m_store.isGranted(m_sshPath);
    m_sshIcon->setPixmap(
        SymbolCatalog::pixmap(QStringLiteral("key"), 16, m_sshGranted ? UiStyle::green() : UiStyle::orange()));
    m_sshGrantedLabel->setVisible(m_sshGranted);
    m_sshButton->setVisible(!m_sshGranted);

    // Deletion is put off because a refresh can be set off by the click on a Remove button in one
    // of these rows; deleting that button at once would destroy it while it is still emitting
    // clicked.
    for (QWidget* w : std::as_const(m_rowWidgets)) w->deleteLater();
    m_rowWidgets.clear();
    // Cleared together with the widgets, since its entries hold raw pointers to the old Remove
    // buttons.
    m_rows.clear();
    const auto add = [this](const GrantedFolder& grant, const QString& symbol) {
        const QString path = grant.path();
        // "/srv/data" is titled "data". The path "/" has no file name, so the full path serves as
        // its title.
        const QString name = QFileInfo(path).fileName();
        GrantRow shown{symbol, name.isEmpty() ? path : name, path, new QPushButton(QStringLiteral("Remove"))};
        shown.remove->setFlat(true);
        shown.remove->setFont(UiStyle::font(11));
        QPalette palette = shown.remove->palette();
        palette.setColor(QPalette::ButtonText, UiStyle::red());
        shown.remove->setPalette(palette);
        // The click handler keeps its own copy, because the reference belongs to the loop below
        // and may be gone by the time the user clicks.
        const GrantedFolder entry = grant;
        connect(shown.remove, &QPushButton::clicked, this, [this, entry] { m_store.revoke(entry); });
        // The button has no parent until folderRow puts it in the row's layout; from then on it is
        // deleted with the row.
        QWidget* row = folderRow(symbol, UiStyle::blue(), shown.title, path, shown.remove).widget;
        m_granted->layout()->addWidget(row);
        m_rowWidgets.append(row);
        m_rows.append(shown);
    };
    // Folders come first, then single files, and both share m_rows, so the placeholder appears
    // only when neither kind has an entry.
    for (const GrantedFolder& folder : m_store.folders()) add(folder, QStringLiteral("folder"));
    for (const GrantedFolder& file : m_store.files()) add(file, QStringLiteral("doc"));
    m_placeholder->setVisible(m_rows.isEmpty());
}

#include "moc_FoldersPane.cpp"
