#pragma once

#include "editor/EditorPreferences.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class EditorDraftStore;
class QCheckBox;
class QComboBox;
class QLabel;
class QMessageBox;
class QPushButton;
class QSlider;

// The editor's page of the settings window: the seventeen editor preferences, and the space the
// recovery drafts take with a way to delete them. Each control shows its key as read by its rule;
// a change is stored through the preferences and announced, and every announcement (this page's
// own, the View menu's, or one from another machine) reads all keys again.
class EditorSettingsPane : public QWidget {
    Q_OBJECT

public:
    explicit EditorSettingsPane(OrvelPreferences& store = OrvelPreferences::shared(), QWidget* parent = nullptr);
    // The drafts' size and their deletion go to `drafts` (the shared store when null).
    EditorSettingsPane(OrvelPreferences& store, EditorDraftStore* drafts, QWidget* parent = nullptr);

    // Fixed-pitch families at 12 points, sorted by character code, for the font list (after
    // "System Monospaced").
    static QStringList monospacedFontFamilies();

    // Reads every key again without storing anything.
    void reload();

    double fontSize() const { return m_fontSize; }
    qint64 draftBytes() const { return m_draftBytes; }

    QSlider* fontSizeSlider() const { return m_fontSizeSlider; }
    QLabel* fontSizeLabel() const { return m_fontSizeLabel; }
    QComboBox* fontPicker() const { return m_fontPicker; }
    QComboBox* tabWidthPicker() const { return m_tabWidthPicker; }
    QComboBox* encodingPicker() const { return m_encodingPicker; }
    QComboBox* largeFilePicker() const { return m_largeFilePicker; }
    // The toggle of one of the Boolean keys; null for another key.
    QCheckBox* toggle(const QString& key) const;
    QLabel* draftSizeLabel() const { return m_draftSizeLabel; }
    QPushButton* deleteDraftsButton() const { return m_deleteDrafts; }
    // The confirmation while it is up; else null.
    QMessageBox* deleteConfirmation() const;

Q_SIGNALS:
    // The drafts' size was read again.
    void draftBytesChanged(qint64 bytes);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Toggle {
        QString key;
        QCheckBox* box = nullptr;
        bool (EditorPreferences::*read)() const = nullptr;
        void (EditorPreferences::*write)(bool) = nullptr;
    };

    QCheckBox* addToggle(const QString& title, const char* key, bool (EditorPreferences::*read)() const,
                         void (EditorPreferences::*write)(bool));
    // Stores through the preferences and announces it, unless `reload` is assigning values.
    void store(const std::function<void(EditorPreferences&)>& write);
    void storeFontSize();
    void showFontSize();
    void loadDraftSize();
    void setDraftBytes(qint64 bytes);
    void confirmDraftDelete();
    void deleteAllDrafts();

    EditorPreferences m_preferences;
    EditorDraftStore* m_drafts = nullptr;
    bool m_reloading = false;
    double m_fontSize = EditorPreferences::defaultFontSize;
    qint64 m_draftBytes = 0;

    QSlider* m_fontSizeSlider = nullptr;
    QLabel* m_fontSizeLabel = nullptr;
    QComboBox* m_fontPicker = nullptr;
    QComboBox* m_tabWidthPicker = nullptr;
    QComboBox* m_encodingPicker = nullptr;
    QComboBox* m_largeFilePicker = nullptr;
    QList<Toggle> m_toggles;
    QLabel* m_draftSizeLabel = nullptr;
    QPushButton* m_deleteDrafts = nullptr;
    QPointer<QMessageBox> m_confirmation;
};
