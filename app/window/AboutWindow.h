#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;

// What the about window shows, copied into the window when it is made.
struct AboutValues {
    QString appName;
    QString appVersion;
    QString appCopyright;
    std::optional<QUrl> appWebsiteURL;
    std::optional<QString> appCredits;       // HTML
    std::optional<QString> acknowledgments;  // HTML
};

// The build's facts the controller reads once: the application's names, the configured version,
// build and copyright, and the folder of the credit texts.
struct AboutBundle {
    QString displayName;
    QString name;
    QString version;
    QString build;
    QString copyright;
    QString textFolder;

    static AboutBundle running();
};

// The about view in its own window: icon, name, version, the credits area, the copyright and a
// bar with the web-site button. While it is shown, Escape or Ctrl+W in it closes it.
class AboutWindow : public QWidget {
    Q_OBJECT
public:
    explicit AboutWindow(const AboutValues& values, QWidget* parent = nullptr);
    ~AboutWindow() override;

    QLabel* nameLabel() const { return name_; }
    QLabel* versionLabel() const { return version_; }
    QLabel* copyrightLabel() const { return copyright_; }
    QScrollArea* creditsArea() const { return creditsArea_; }  // null without a credits text
    QLabel* creditsLabel() const { return credits_; }
    QWidget* buttonBar() const { return buttonBar_; }
    QPushButton* websiteButton() const { return website_; }  // null without a web address

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isCloseKey(QObject* watched, QEvent* event) const;

    QLabel* name_ = nullptr;
    QLabel* version_ = nullptr;
    QLabel* copyright_ = nullptr;
    QScrollArea* creditsArea_ = nullptr;
    QLabel* credits_ = nullptr;
    QWidget* buttonBar_ = nullptr;
    QPushButton* website_ = nullptr;
    bool monitoring_ = false;
};

// Collects the texts once and owns the one about window, made by the first show and kept: a
// later show brings back the same window where the person left it, with what it was made with.
class AboutWindowController {
public:
    explicit AboutWindowController(std::optional<QUrl> appWebsiteURL,
                                   const AboutBundle& bundle = AboutBundle::running());

    // Makes the window on the first call (centred on the sender's window, else on the screen),
    // then shows it in front.
    AboutWindow* showWindow(QObject* sender = nullptr);
    AboutWindow* window() const { return window_.data(); }

    const AboutValues& values() const { return values_; }
    void setAppName(const QString& v) { values_.appName = v; }
    void setAppVersion(const QString& v) { values_.appVersion = v; }
    void setAppCopyright(const QString& v) { values_.appCopyright = v; }
    void setAppWebsiteURL(std::optional<QUrl> v) { values_.appWebsiteURL = std::move(v); }

private:
    AboutValues values_;
    QPointer<AboutWindow> window_;
};

// The process's controller, made on first use with the configured maker's address.
AboutWindowController& sharedAboutWindowController();
