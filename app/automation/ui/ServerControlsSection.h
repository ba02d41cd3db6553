#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QWidget>

#include <optional>

class MiddleElidedLabel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class ServerPane;

// A filled circle in a status colour.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    StatusDot(int diameter, QWidget* parent = nullptr);
    QColor colour() const { return colour_; }
    void setColour(const QColor& colour);
    QSize sizeHint() const override { return QSize(diameter_, diameter_); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int diameter_;
    QColor colour_;
};

// The rows of "Local Control Socket" and "MCP Server" under "Advanced": each endpoint's switch,
// status dot and line, its last error, and for the MCP server the port, the access token and the
// copy and regenerate buttons.
class ServerControlsSection : public QObject {
    Q_OBJECT
public:
    explicit ServerControlsSection(ServerPane& pane);

    // Red with an error, green while listening, else the secondary colour.
    static QColor statusColour(const QString& status, const std::optional<QString>& lastError, const QPalette& palette);
    static inline const QString bullets = QString(24, QChar(0x2022));

    QWidget* socketPart() const { return socketPart_; }
    QWidget* mcpPart() const { return mcpPart_; }

    QCheckBox* socketSwitch() const { return socketSwitch_; }
    StatusDot* socketDot() const { return socketDot_; }
    MiddleElidedLabel* socketStatus() const { return socketStatus_; }
    QLabel* socketError() const { return socketError_; }

    QCheckBox* mcpSwitch() const { return mcpSwitch_; }
    QLineEdit* portField() const { return port_; }
    StatusDot* mcpDot() const { return mcpDot_; }
    QLabel* mcpStatus() const { return mcpStatus_; }
    QLabel* mcpError() const { return mcpError_; }
    QLabel* token() const { return token_; }
    QPushButton* revealButton() const { return reveal_; }
    QPushButton* copyAddButton() const { return copyAdd_; }
    // None without the command-line tool.
    QPushButton* copyHTTPButton() const { return copyHTTP_; }
    QPushButton* copyTokenButton() const { return copyToken_; }
    QPushButton* regenerateButton() const { return regenerate_; }
    QLabel* copied() const { return copied_; }

private:
    void buildSocket();
    void buildMCP();
    void refreshSocket();
    void refreshMCP();
    void refreshToken();

    ServerPane& pane_;
    QWidget* socketPart_ = nullptr;
    QWidget* mcpPart_ = nullptr;
    QCheckBox* socketSwitch_ = nullptr;
    StatusDot* socketDot_ = nullptr;
    MiddleElidedLabel* socketStatus_ = nullptr;
    QLabel* socketError_ = nullptr;
    QCheckBox* mcpSwitch_ = nullptr;
    QLineEdit* port_ = nullptr;
    StatusDot* mcpDot_ = nullptr;
    QLabel* mcpStatus_ = nullptr;
    QLabel* mcpError_ = nullptr;
    QLabel* token_ = nullptr;
    QPushButton* reveal_ = nullptr;
    QPushButton* copyAdd_ = nullptr;
    QPushButton* copyHTTP_ = nullptr;
    QPushButton* copyToken_ = nullptr;
    QPushButton* regenerate_ = nullptr;
    QLabel* copied_ = nullptr;
};
