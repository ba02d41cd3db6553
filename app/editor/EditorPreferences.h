#pragma once

#include "common/prefs/OrvelPreferences.h"
#include "common/text/TextCodec.h"

#include <QString>

// The seventeen editor preferences with their reading and storing rules. Every reader reads the
// store at the moment of use; nothing is cached. A write goes to the suite, then to the cloud
// store when there is one and the key is synced (recovery drafts stay on this machine). Writers
// post nothing: whoever changes a setting posts orvelEditorPreferencesChanged when it should.
class EditorPreferences {
public:
    static constexpr const char* fontNameKey = "editorFontName";
    static constexpr const char* fontSizeKey = "editorFontSize";
    static constexpr const char* tabWidthKey = "editorTabWidth";
    static constexpr const char* insertsSpacesKey = "editorInsertsSpaces";
    static constexpr const char* showLineNumbersKey = "editorShowLineNumbers";
    static constexpr const char* wrapLinesKey = "editorWrapLines";
    static constexpr const char* highlightCurrentLineKey = "editorHighlightCurrentLine";
    static constexpr const char* showInvisiblesKey = "editorShowInvisibles";
    static constexpr const char* syntaxHighlightingKey = "editorSyntaxHighlighting";
    static constexpr const char* autoIndentKey = "editorAutoIndent";
    static constexpr const char* autoPairBracketsKey = "editorAutoPairBrackets";
    static constexpr const char* highlightMatchingBracketsKey = "editorHighlightMatchingBrackets";
    static constexpr const char* trimTrailingWhitespaceOnSaveKey = "editorTrimTrailingWhitespaceOnSave";
    static constexpr const char* ensureFinalNewlineOnSaveKey = "editorEnsureFinalNewlineOnSave";
    static constexpr const char* defaultEncodingKey = "editorDefaultEncoding";
    static constexpr const char* keepRecoveryDraftsKey = "editorKeepRecoveryDrafts";
    static constexpr const char* largeFileBehaviorKey = "editorLargeFileBehavior";

    static constexpr double minimumFontSize = 6;
    static constexpr double maximumFontSize = 72;
    static constexpr double defaultFontSize = 12.5;

    // Over the shared store.
    EditorPreferences();
    explicit EditorPreferences(OrvelPreferences& store) : m_store(store) {}

    OrvelPreferences& store() const { return m_store; }

    // Empty: the system's fixed-width font.
    QString fontName() const;
    void setFontName(const QString& name);
    // Below 6 or not a number reads 12.5; no upper bound. Stored clamped to 6-72 (not a number: 6).
    double fontSize() const;
    void setFontSize(double size);
    // Outside 1-16 reads 4; stored clamped to 1-16.
    qint64 tabWidth() const;
    void setTabWidth(qint64 width);

    bool insertsSpaces() const;
    void setInsertsSpaces(bool on);
    bool showLineNumbers() const;
    void setShowLineNumbers(bool on);
    bool wrapLines() const;
    void setWrapLines(bool on);
    bool highlightCurrentLine() const;
    void setHighlightCurrentLine(bool on);
    bool showInvisibles() const;
    void setShowInvisibles(bool on);
    bool syntaxHighlighting() const;
    void setSyntaxHighlighting(bool on);
    bool autoIndent() const;
    void setAutoIndent(bool on);
    bool autoPairBrackets() const;
    void setAutoPairBrackets(bool on);
    bool highlightMatchingBrackets() const;
    void setHighlightMatchingBrackets(bool on);
    bool trimTrailingWhitespaceOnSave() const;
    void setTrimTrailingWhitespaceOnSave(bool on);
    bool ensureFinalNewlineOnSave() const;
    void setEnsureFinalNewlineOnSave(bool on);

    // Exactly one of the eight stored spellings, else utf8.
    TextEncoding defaultEncoding() const;
    void setDefaultEncoding(TextEncoding encoding);
    // This machine only: never written to, nor read from, the cloud store.
    bool keepRecoveryDrafts() const;
    void setKeepRecoveryDrafts(bool on);
    // Exactly one of the three stored spellings, else warn.
    EditorLargeFileBehavior largeFileBehavior() const;
    void setLargeFileBehavior(EditorLargeFileBehavior behavior);

private:
    bool readBool(const char* key) const;
    void writeBool(const char* key, bool value);

    OrvelPreferences& m_store;
};
