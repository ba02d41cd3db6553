#pragma once

#include <QWidget>

class MiddleElidedLabel;
class QLabel;
class QPushButton;
class ServerPane;

// "Connect an Agent": the command that registers the `orvel` tool with Claude Code, whether the
// tool is on the PATH with its install button, and the result lines of the last install and copy.
class AgentConnectSection : public QWidget {
    Q_OBJECT
public:
    explicit AgentConnectSection(ServerPane& pane, QWidget* parent = nullptr);

    // None while the app runs from a place that will not last.
    QPushButton* addCommandButton() const { return addCommand_; }
    QLabel* locationWarning() const { return warning_; }
    MiddleElidedLabel* toolStatus() const { return status_; }
    QPushButton* installButton() const { return install_; }
    QLabel* toolMessage() const { return message_; }
    QLabel* copied() const { return copied_; }

private:
    void refresh();

    ServerPane& pane_;
    QPushButton* addCommand_ = nullptr;
    QLabel* warning_ = nullptr;
    MiddleElidedLabel* status_ = nullptr;
    QPushButton* install_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* copied_ = nullptr;
};
