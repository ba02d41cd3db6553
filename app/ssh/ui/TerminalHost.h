#pragma once

#include <QPointer>
#include <QWidget>

#include "ssh/SSHTerminalModel.h"
class TerminalWidget;

// The lasting container of one model's emulator: the terminal inside a 6-px margin painted in
// the terminal's background. A click in the margin focuses the terminal.
class TerminalInsetView : public QWidget {
    Q_OBJECT

public:
    static constexpr int margin = 6;

    explicit TerminalInsetView(TerminalWidget* terminal, QWidget* parent = nullptr);
    TerminalWidget* terminal() const { return terminal_; }
    // The margin takes the terminal's background again.
    void syncBackground();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    TerminalWidget* terminal_;
};

// What one presentation of the terminal tab puts into the window: holds the model's inset view
// at its full size while shown, and parks it (hidden, under a hidden holder) when it lets go.
class TerminalSlot : public QWidget {
    Q_OBJECT

public:
    explicit TerminalSlot(QWidget* parent = nullptr);
    ~TerminalSlot() override;

    TerminalInsetView* held() const { return held_; }
    void attach(TerminalInsetView* view);
    void detach();
    // Focuses the terminal only when no other control of the window holds the focus.
    void focusTerminal();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void scheduleFocus();

    QPointer<TerminalInsetView> held_;
};

// The terminal of one SSH session model as a tab shows it. The emulator is made once per model,
// kept in a view-side map and deleted when the model goes; each host re-attaches it to a new
// slot, wires it to the model and applies the terminal preferences, live.
class TerminalHost : public QWidget {
    Q_OBJECT

public:
    explicit TerminalHost(SSHTerminalModel* model, QWidget* parent = nullptr);
    ~TerminalHost() override;

    SSHTerminalModel* model() const { return model_; }
    TerminalSlot* slot() const { return slot_; }
    TerminalInsetView* insetView() const;
    TerminalWidget* terminal() const;

    // The model's inset view, made (and its output wired) on first use.
    static TerminalInsetView* emulator(SSHTerminalModel* model);
    // The model's inset view when one was made.
    static TerminalInsetView* existingEmulator(const SSHTerminalModel* model);
    // Font size, theme and cursor style from the preferences.
    static void applyTerminalPreferences(TerminalWidget* terminal);
    // A link the person Ctrl+clicked: opened only for http, https and mailto.
    static bool openLink(const QString& text);
    // Where inset views wait between presentations; never shown.
    static QWidget* parkingHolder();

private:
    void terminalPreferencesDidChange();

    QPointer<SSHTerminalModel> model_;
    TerminalSlot* slot_;
};
