#include "window/AboutWindow.h"

#include "common/UrlOpener.h"
#include "shell/HelpLinks.h"

#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

AboutWindow::AboutWindow(const QString& makerURL, QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("aboutWindow"));
    setWindowTitle(QStringLiteral("About Orvel"));
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel(QStringLiteral("Orvel"), this);
    QFont big = name->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    name->setFont(big);
    name->setAlignment(Qt::AlignCenter);
    layout->addWidget(name);
    version_ = new QLabel(QStringLiteral("Version %1 (%2)").arg(HelpLinks::version(), HelpLinks::build()), this);
    version_->setAlignment(Qt::AlignCenter);
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(version_);
    maker_ = new QLabel(this);
    maker_->setAlignment(Qt::AlignCenter);
    const QUrl url(makerURL, QUrl::StrictMode);
    // Only a web address becomes a link; anything else is shown as plain text.
    if (url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))) {
        maker_->setTextFormat(Qt::RichText);
        maker_->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                            .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), makerURL.toHtmlEscaped()));
        maker_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        connect(maker_, &QLabel::linkActivated, this, [url] { UrlOpener::shared()->open(url); });
    } else {
        maker_->setTextFormat(Qt::PlainText);
        maker_->setText(makerURL);
    }
    layout->addWidget(maker_);
    setFixedSize(sizeHint().expandedTo(QSize(320, 160)));
}

AboutWindowController::AboutWindowController(QString makerURL) : makerURL_(std::move(makerURL)) {}

AboutWindow* AboutWindowController::showAboutWindow() {
    if (!window_) window_ = new AboutWindow(makerURL_);
    window_->show();
    window_->raise();
    window_->activateWindow();
    return window_.data();
}

AboutWindowController& sharedAboutWindowController() {
    static AboutWindowController controller(HelpLinks::makerURL());
    return controller;
}

#include "moc_AboutWindow.cpp"
