/*
 * Builds a settings block with one switch and one row for stored web data, and keeps both in step
 * with the settings object and the page's store. Handlers change a setting or the remembered
 * count, and refresh() then redraws the controls from those two sources. Counts arrive later by
 * callback, so the count is optional, and an unset one means it is still being taken. Clearing
 * runs from the button through a confirmation to clearData(), which counts again afterwards
 * instead of assuming zero.
 */
#include "automation/ui/WebPageSection.h"

#include "automation/endpoints/mcp/MCPSettings.h"
#include "automation/ui/PaneText.h"
#include "automation/ui/ServerPane.h"
#include "automation/web/WebPage.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

WebPageSection::WebPageSection(ServerPane& pane, WebPage& web, QWidget* parent)
    : QWidget(parent), pane_(pane), web_(web) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    privateHosts_ = new QCheckBox(QStringLiteral("Allow private and local addresses"), this);
    column->addWidget(privateHosts_);
    column->addWidget(PaneText::secondary(
        QStringLiteral("Off, the page opens public sites only: localhost, 10.x, 172.16-31.x, 192.168.x, link-local and "
                       ".local names are refused, including anything a site redirects to. On, an agent can drive "
                       "things on this computer and your network, such as a local dev server or a router."),
        10, this));
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    status_ = PaneText::secondary(QString(), 12, this);
    status_->setWordWrap(false);
    line->addWidget(status_);
    clear_ = new QPushButton(QStringLiteral("Clear Web Data…"), this);
    line->addWidget(clear_);
    line->addStretch(1);
    form->addRow(QStringLiteral("Stored web data"), line);
    column->addLayout(form);
    column->addWidget(PaneText::secondary(
        QStringLiteral("The page keeps cookies and logins between calls and across restarts, like a browser profile. "
                       "Clearing signs it out of everything and empties its caches; your own browsers are not "
                       "affected."),
        10, this));

    MCPSettings& settings = pane_.mcpSettings();
    // A toggle writes the setting, and the settings object's own change signal then leads to
    // refresh(), so a change made elsewhere shows here in the same way.
    connect(privateHosts_, &QCheckBox::toggled, &settings, &MCPSettings::setAllowsPrivateHosts);
    connect(&settings, &MCPSettings::allowsPrivateHostsChanged, this, &WebPageSection::refresh);
    connect(&settings, &MCPSettings::enabledChanged, this, &WebPageSection::refresh);
    connect(clear_, &QPushButton::clicked, this, &WebPageSection::askToClear);
    refresh();
}

QString WebPageSection::statusText(std::optional<int> siteCount, bool cleared) {
    // A positive count wins over the cleared flag: 1 gives "1 site" and 3 gives "3 sites" even
    // just after clearing, while 0 gives "cleared" or "nothing stored" depending on the flag.
    if (!siteCount) return QStringLiteral("checking…");
    if (*siteCount > 0)
        return QString::number(*siteCount) + (*siteCount == 1 ? QStringLiteral(" site") : QStringLiteral(" sites"));
    return cleared ? QStringLiteral("cleared") : QStringLiteral("nothing stored");
}

void WebPageSection::load(std::function<void()> done) {
    // Each appearance starts over: unknown, and not yet cleared.
    siteCount_.reset();
    cleared_ = false;
    refresh();
    // The answer may come after this widget is gone; the guarded pointer then drops it, and done
    // is not called.
    QPointer<WebPageSection> self(this);
    web_.storedDataRecordCount([self, done = std::move(done)](int count) {
        if (!self) return;
        self->siteCount_ = count;
        self->refresh();
        done();
    });
}

void WebPageSection::askToClear() {
    // One confirmation at a time: a second request while the box is open does nothing.
    if (confirmation_) return;
    confirmation_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Clear the hidden web page's stored data?"),
                                    QStringLiteral("Cookies, logins, local storage and caches for ") +
                                        statusText(siteCount_, cleared_) +
                                        QStringLiteral(" are removed. The next orvel_web_navigate starts signed out "
                                                       "of everything."),
                                    QMessageBox::Cancel, this);
    confirmation_->setTextFormat(Qt::PlainText);
    QPushButton* clear = confirmation_->addButton(QStringLiteral("Clear Web Data"), QMessageBox::DestructiveRole);
    confirmation_->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the answer arrives here. The pointer is dropped before clearing,
    // because the box deletes itself as it closes.
    connect(confirmation_, &QMessageBox::buttonClicked, this, [this, clear](QAbstractButton* which) {
        confirmation_ = nullptr;
        if (which == clear) clearData();
    });
    // Covers a box that goes away without a button having been clicked, which would otherwise
    // leave a dangling pointer and block later requests.
    connect(confirmation_, &QObject::destroyed, this, [this] { confirmation_ = nullptr; });
    confirmation_->open();
}

void WebPageSection::clearData() {
    QPointer<WebPageSection> self(this);
    web_.clearStoredData([self] {
        if (!self) return;
        // The new count is asked for only once the store reports that clearing is done, and
        // cleared_ is set together with it, so the label goes straight from the old count to the
        // new text.
        self->web_.storedDataRecordCount([self](int count) {
            if (!self) return;
            self->siteCount_ = count;
            self->cleared_ = true;
            self->refresh();
        });
    });
}

void WebPageSection::refresh() {
    MCPSettings& settings = pane_.mcpSettings();
    {
        // Without the blocker, setChecked() would emit toggled and write the value straight back
        // into the settings.
        const QSignalBlocker quiet(privateHosts_);
        privateHosts_->setChecked(settings.allowsPrivateHosts());
    }
    privateHosts_->setEnabled(settings.isEnabled());
    status_->setText(statusText(siteCount_, cleared_));
    // An unknown count is treated as 0, so the button stays disabled while the label says
    // "checking…".
    clear_->setEnabled(siteCount_.value_or(0) > 0);
    Q_EMIT countChanged();
}

#include "moc_WebPageSection.cpp"
