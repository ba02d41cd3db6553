/*
 * Builds the about window and the controller that keeps it. AboutBundle::running gathers the
 * build's facts, the controller turns them into the texts of AboutValues, and showWindow makes the
 * window from these, so values set later do not reach a window already made. While shown, the
 * window filters the whole application's events to catch its close keys; showing installs the
 * filter, and hiding or destruction removes it. Addresses from the credits and the web-site button
 * are checked by scheme before they are opened.
 */
#include "window/AboutWindow.h"

#include "common/UrlOpener.h"
#include "shell/AboutTexts.h"
#include "shell/HelpLinks.h"
#include "widgets/ui/pickers/IconViews.h"
#include "widgets/ui/UiStyle.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWindow>

namespace {

constexpr QSize viewSize(600, 320);
constexpr int iconSide = 190;

// HTTPS in capitals counts as https; a file address, or one without a scheme, does not pass.
bool opensOnTheWeb(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"https" || scheme == u"http");
}

QLabel* plainLabel(const QString& text, qreal points, bool bold, bool secondary, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Set before the text, so characters that look like markup are shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QFont f = label->font();
    f.setPointSizeF(points);
    f.setBold(bold);
    label->setFont(f);
    if (secondary) {
        UiStyle::setTextColor(label, label->palette().color(QPalette::PlaceholderText));
    }
    return label;
}

}  // namespace

// CustomizeWindowHint drops the default title-bar hints, so the window asks for just the two named
// after it: a title and a close button.
AboutWindow::AboutWindow(const AboutValues& values, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("aboutWindow"));
    setWindowTitle(QStringLiteral("About ") + values.appName);
    setFixedSize(viewSize);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setSpacing(20);
    top->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setPixmap(applicationIconPixmap(iconSide, QApplication::palette().color(QPalette::Mid)));
    icon->setFixedSize(iconSide, iconSide);
    // Fits the pixmap to the square whatever its own pixel size.
    icon->setScaledContents(true);
    auto* iconBox = new QVBoxLayout;
    iconBox->setContentsMargins(20, 20, 20, 20);
    iconBox->addWidget(icon);
    iconBox->addStretch(1);
    top->addLayout(iconBox);

    auto* text = new QVBoxLayout;
    text->setSpacing(0);
    text->setContentsMargins(0, 0, 20, 0);
    name_ = plainLabel(values.appName, 22, true, false, this);
    text->addSpacing(20);
    text->addWidget(name_);
    version_ = plainLabel(values.appVersion, 12, true, true, this);
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->addSpacing(8);
    text->addWidget(version_);
    if (const auto credits = AboutTexts::creditsHtml(values.acknowledgments, values.appCredits)) {
        creditsArea_ = new QScrollArea(this);
        creditsArea_->setObjectName(QStringLiteral("aboutCredits"));
        // The holder follows the area's width, so the wrapped label breaks its lines there and
        // needs no horizontal scroll bar.
        creditsArea_->setWidgetResizable(true);
        creditsArea_->setFrameShape(QFrame::NoFrame);
        creditsArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        creditsArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        creditsArea_->setFixedHeight(153);
        // Made without a parent: setWidget below hands it to the scroll area, which then deletes
        // it.
        auto* holder = new QWidget;
        auto* holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(0, 16, 0, 0);
        credits_ = new QLabel(holder);
        credits_->setTextFormat(Qt::RichText);
        credits_->setText(*credits);
        credits_->setWordWrap(true);
        credits_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        credits_->setTextInteractionFlags(Qt::TextBrowserInteraction);
        // QLabel emits this because opening external links by itself is left off. Mail addresses
        // are let through besides web ones; any other scheme, or a link strict parsing rejects,
        // does nothing.
        connect(credits_, &QLabel::linkActivated, this, [](const QString& link) {
            const QUrl url(link, QUrl::StrictMode);
            const QString scheme = url.scheme().toLower();
            if (opensOnTheWeb(url) || (url.isValid() && scheme == u"mailto")) UrlOpener::shared()->open(url);
        });
        holderLayout->addWidget(credits_);
        holderLayout->addStretch(1);
        creditsArea_->setWidget(holder);
        text->addSpacing(6);
        text->addWidget(creditsArea_);
        text->addSpacing(6);
    }
    copyright_ = plainLabel(values.appCopyright, 12, false, true, this);
    text->addSpacing(8);
    text->addWidget(copyright_);
    text->addStretch(1);
    top->addLayout(text, 1);
    root->addLayout(top, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    root->addWidget(divider);

    buttonBar_ = new QWidget(this);
    buttonBar_->setObjectName(QStringLiteral("aboutButtonBar"));
    buttonBar_->setFixedHeight(44);
    auto* bar = new QHBoxLayout(buttonBar_);
    bar->addStretch(1);
    // Only a web address gets the button; the bar keeps its place without one.
    if (values.appWebsiteURL && opensOnTheWeb(*values.appWebsiteURL)) {
        website_ = new QPushButton(QStringLiteral("Visit the %1 Website").arg(values.appName), buttonBar_);
        // Copied for the lambda, since values is a reference that may be gone by the time of a
        // click.
        const QUrl url = *values.appWebsiteURL;
        connect(website_, &QPushButton::clicked, this, [url] { UrlOpener::shared()->open(url); });
        bar->addWidget(website_);
    }
    root->addWidget(buttonBar_);
}

AboutWindow::~AboutWindow() {
    // When QWidget's destructor hides a window still shown, this class's hideEvent is no longer
    // reached, so the filter is taken off here. qApp is null if the application object went first.
    if (monitoring_ && qApp) qApp->removeEventFilter(this);
}

void AboutWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events can come more than once, as when a minimised window is restored; the flag keeps
    // installing and removing paired.
    if (!monitoring_) {
        qApp->installEventFilter(this);
        monitoring_ = true;
    }
}

void AboutWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (monitoring_) {
        qApp->removeEventFilter(this);
        monitoring_ = false;
    }
}

// Escape (any modifiers) or Ctrl+W, aimed at this window itself: a window of someone else's
// whose title also begins with "About " keeps its keys.
bool AboutWindow::isCloseKey(QObject* watched, QEvent* event) const {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // The filter sees events for all of the application's objects. Children such as the credits
    // label count, as their window() is this one; a QWindow fails the cast, and its key is judged
    // once it reaches a widget.
    if (!widget || widget->window() != this) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) return true;
    // Ctrl need only be among the modifiers, so Ctrl+Shift+W closes too.
    return key->key() == Qt::Key_W && key->modifiers().testFlag(Qt::ControlModifier);
}

// Qt asks with a ShortcutOverride before it sends the key press, so one Escape passes here twice:
// the first is claimed, the second closes the window.
bool AboutWindow::eventFilter(QObject* watched, QEvent* event) {
    if (!isCloseKey(watched, event)) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        // Taken as a key press here, so no menu shortcut of the same keys fires.
        event->accept();
        return true;
    }
    // Hides the window without deleting it, as WA_DeleteOnClose is not set, so the controller can
    // show it again. The hide also removes this filter.
    close();
    return true;
}

// Filled by position, so the order must match AboutBundle's members. The display name is left
// empty, which makes the controller use the name.
AboutBundle AboutBundle::running() {
    // The product's name as the build gives it: a test runner's process name is not the app's.
    return AboutBundle{QString(),
                       HelpLinks::appName(),
                       HelpLinks::configuredVersion(),
                       HelpLinks::configuredBuild(),
                       HelpLinks::copyright(),
                       QString::fromLatin1(AboutTexts::resourceFolder)};
}

AboutWindowController::AboutWindowController(std::optional<QUrl> appWebsiteURL, const AboutBundle& bundle) {
    values_.appWebsiteURL = std::move(appWebsiteURL);
    values_.appName = !bundle.displayName.isEmpty() ? bundle.displayName : bundle.name;
    // Version 1.2 with build 34 reads "Version 1.2 (Build 34)". Both go in through one arg call,
    // so a %2 inside the version would not be filled in.
    values_.appVersion = QStringLiteral("Version %1 (Build %2)").arg(bundle.version, bundle.build);
    values_.appCopyright = bundle.copyright;
    values_.appCredits = AboutTexts::load(QStringLiteral("Credits"), bundle.textFolder);
    values_.acknowledgments = AboutTexts::load(QStringLiteral("Acknowledgments"), bundle.textFolder);
}

AboutWindow* AboutWindowController::showWindow(QObject* sender) {
    // The pointer turns null if the window is deleted elsewhere; the next call then makes a new
    // one from the current values.
    if (!window_) {
        window_ = new AboutWindow(values_);
        QRect over;
        // A widget whose window is hidden gives no place to centre on, and the choice falls
        // through to the primary screen.
        if (auto* view = qobject_cast<QWidget*>(sender); view && view->window() && view->window()->isVisible())
            over = view->window()->frameGeometry();
        else if (auto* w = qobject_cast<QWindow*>(sender))
            over = w->frameGeometry();
        else if (QScreen* screen = QGuiApplication::primaryScreen())
            over = screen->availableGeometry();
        if (over.isValid()) {
            const QSize size = window_->frameGeometry().size();
            // Over a window 1000 wide with its left edge at 100, the centre is 599, so a width of
            // 600 puts the left edge at 299.
            window_->move(over.center().x() - size.width() / 2, over.center().y() - size.height() / 2);
        }
    }
    window_->show();
    // For a window already open behind others show() changes nothing; these two bring it forward
    // and give it the keys.
    window_->raise();
    window_->activateWindow();
    return window_.data();
}

AboutWindowController& sharedAboutWindowController() {
    static AboutWindowController controller = [] {
        const QString configured = HelpLinks::makerURL().trimmed();
        std::optional<QUrl> url;
        // An unset address stays nullopt. A malformed one becomes an invalid QUrl, which fails the
        // window's web check, so neither gets a button.
        if (!configured.isEmpty()) url = QUrl(configured, QUrl::StrictMode);
        return AboutWindowController(url);
    }();
    return controller;
}

#include "moc_AboutWindow.cpp"
