#pragma once

#include "connect/CoreStartup.h"

#include <QWidget>

class OrvelPreferences;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;

// The terminal's look and the SSH keep-alive and agent. Every control stores through one rule:
// nothing when the stored value is equal, else the key and "orvelTerminalPreferencesChanged".
// Keep-alive and agent socket go to the core at once. Made anew whenever the pane is selected.
class TerminalPane : public QWidget {
    Q_OBJECT
public:
    explicit TerminalPane(OrvelPreferences& preferences, CoreStartup::CoreSetters setters = {},
                          QWidget* parent = nullptr);

    QSlider* fontSizeSlider() const { return m_fontSize; }
    QLabel* fontSizeLabel() const { return m_fontSizeLabel; }
    QComboBox* themePicker() const { return m_theme; }
    QComboBox* cursorPicker() const { return m_cursor; }
    QComboBox* keepalivePicker() const { return m_keepalive; }
    QCheckBox* agentToggle() const { return m_useAgent; }
    QLineEdit* agentSocketField() const { return m_agentSocket; }
    QLabel* agentDefaultLine() const { return m_agentDefault; }
    QLabel* agentFooter() const { return m_agentFooter; }

    // Reads all six keys again; a changed keep-alive, toggle or socket is handed to the core again.
    void reload();

private:
    void load();
    bool storeInteger(const QString& key, qint64 value, bool synced);
    bool storeText(const QString& key, const QString& value, bool synced);
    void storeFontSize();
    void showFontSize(int size);
    void keepaliveChosen();
    void agentToggled();
    void socketEdited();
    void sendAgentSocket();

    OrvelPreferences& m_preferences;
    CoreStartup::CoreSetters m_setters;
    bool m_loading = false;
    QSlider* m_fontSize = nullptr;
    QLabel* m_fontSizeLabel = nullptr;
    QComboBox* m_theme = nullptr;
    QComboBox* m_cursor = nullptr;
    QComboBox* m_keepalive = nullptr;
    QCheckBox* m_useAgent = nullptr;
    QLineEdit* m_agentSocket = nullptr;
    QLabel* m_agentDefault = nullptr;
    QLabel* m_agentFooter = nullptr;
    QWidget* m_agentRow = nullptr;
};
