#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QMessageBox;
class QPushButton;
class ServerPane;
class WebPage;

// "Hidden web page": whether the page may open private and local addresses, how many sites keep
// data in its store, and clearing that data. GUI thread.
class WebPageSection : public QWidget {
    Q_OBJECT
public:
    static inline const QString footer = QStringLiteral(
        "MCP clients on this computer can open a hidden web page with orvel_web_navigate and read what it shows. A "
        "client on another device needs Can use the web page, and only ever reaches public sites. Every navigation "
        "and action is recorded in the activity log with its URL.");

    WebPageSection(ServerPane& pane, WebPage& web, QWidget* parent = nullptr);

    // "checking…", "n site(s)", "cleared" or "nothing stored".
    static QString statusText(std::optional<int> siteCount, bool cleared);

    std::optional<int> siteCount() const { return siteCount_; }
    bool cleared() const { return cleared_; }
    QCheckBox* privateHostsSwitch() const { return privateHosts_; }
    QLabel* statusLabel() const { return status_; }
    QPushButton* clearButton() const { return clear_; }
    // The open confirmation, if any.
    QMessageBox* confirmation() const { return confirmation_; }

    // The pane's load step: the count forgotten, then counted anew.
    void load(std::function<void()> done);
    void askToClear();
    void clearData();

Q_SIGNALS:
    void countChanged();

private:
    void refresh();

    ServerPane& pane_;
    WebPage& web_;
    std::optional<int> siteCount_;
    bool cleared_ = false;
    QCheckBox* privateHosts_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* clear_ = nullptr;
    QMessageBox* confirmation_ = nullptr;
};
