#include "files/ui/HiddenFilesToggle.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/PreferencesHub.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

HiddenFilesToggle::HiddenFilesToggle(DefaultsSuite& suite, QWidget* parent) : QToolButton(parent), suite_(suite) {
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setIconSize(QSize(14, 14));
    connect(this, &QToolButton::clicked, this, [this] {
        suite_.setBool(QString::fromLatin1(showHiddenKey), !showsHidden());
        PreferencesHub::instance().postDidChange();
        refresh();
    });
    connect(&PreferencesHub::instance(), &PreferencesHub::orvelPreferencesDidChange, this, &HiddenFilesToggle::refresh);
    refresh();
}

bool HiddenFilesToggle::showsHidden() const {
    const QString key = QString::fromLatin1(showHiddenKey);
    return suite_.hasStoredValue(key) && suite_.boolValue(key);
}

QString HiddenFilesToggle::symbolName() const {
    return showsHidden() ? QStringLiteral("eye") : QStringLiteral("eye.slash");
}

void HiddenFilesToggle::refresh() {
    const bool shown = showsHidden();
    setIcon(SymbolCatalog::icon(symbolName(), 14, UiStyle::secondary(palette())));
    // Linux keys: the View menu's command has Ctrl+Shift+.
    const QString help =
        shown ? QStringLiteral("Hide Hidden Files (Ctrl+Shift+.)") : QStringLiteral("Show Hidden Files (Ctrl+Shift+.)");
    setToolTip(help);
    setAccessibleName(shown ? QStringLiteral("Hide hidden files") : QStringLiteral("Show hidden files"));
}

#include "moc_HiddenFilesToggle.cpp"
