/*
 * Reads and writes each editor setting through one preferences store, adding the key, the sync
 * flag and, for the numbers, the allowed range. The object holds nothing but a reference to that
 * store. Plain switches share readBool and writeBool. Font size, tab width and large-file
 * behaviour are written here by key but read by the store's own methods, so both sides must agree
 * on key, range and spelling.
 */
#include "editor/EditorPreferences.h"

#include <algorithm>
#include <cmath>

EditorPreferences::EditorPreferences() : m_store(OrvelPreferences::shared()) {}

// The false marks a key that is not confined to this machine. writeBool passes the same value, and
// the two must stay alike, or a switch would be read by other rules than it was written by.
bool EditorPreferences::readBool(const char* key) const { return m_store.readBool(QLatin1String(key), false); }

void EditorPreferences::writeBool(const char* key, bool value) { m_store.setBool(value, QLatin1String(key), false); }

QString EditorPreferences::fontName() const {
    // With nothing stored the name is empty, which callers take as the system's fixed-width font.
    return m_store.readString(QLatin1String(fontNameKey), false).value_or(QString());
}

void EditorPreferences::setFontName(const QString& name) { m_store.setString(name, QLatin1String(fontNameKey)); }

double EditorPreferences::fontSize() const { return m_store.editorFontSize(); }

void EditorPreferences::setFontSize(double size) {
    // Not a number is tested first because every comparison with it is false, so clamp would hand
    // it back unchanged. Otherwise 3 is stored as 6 and 100 as 72.
    const double stored = std::isnan(size) ? minimumFontSize : std::clamp(size, minimumFontSize, maximumFontSize);
    m_store.setDouble(stored, QLatin1String(fontSizeKey));
}

qint64 EditorPreferences::tabWidth() const { return m_store.editorTabWidth(); }

void EditorPreferences::setTabWidth(qint64 width) {
    // The explicit type is needed because the bounds are int literals and the width is not. A
    // width of 0 is stored as 1, and 40 as 16.
    m_store.setInteger(std::clamp<qint64>(width, 1, 16), QLatin1String(tabWidthKey));
}

bool EditorPreferences::insertsSpaces() const { return readBool(insertsSpacesKey); }
void EditorPreferences::setInsertsSpaces(bool on) { writeBool(insertsSpacesKey, on); }
bool EditorPreferences::showLineNumbers() const { return readBool(showLineNumbersKey); }
void EditorPreferences::setShowLineNumbers(bool on) { writeBool(showLineNumbersKey, on); }
bool EditorPreferences::wrapLines() const { return readBool(wrapLinesKey); }
void EditorPreferences::setWrapLines(bool on) { writeBool(wrapLinesKey, on); }
bool EditorPreferences::highlightCurrentLine() const { return readBool(highlightCurrentLineKey); }
void EditorPreferences::setHighlightCurrentLine(bool on) { writeBool(highlightCurrentLineKey, on); }
bool EditorPreferences::showInvisibles() const { return readBool(showInvisiblesKey); }
void EditorPreferences::setShowInvisibles(bool on) { writeBool(showInvisiblesKey, on); }
bool EditorPreferences::syntaxHighlighting() const { return readBool(syntaxHighlightingKey); }
void EditorPreferences::setSyntaxHighlighting(bool on) { writeBool(syntaxHighlightingKey, on); }
bool EditorPreferences::autoIndent() const { return readBool(autoIndentKey); }
void EditorPreferences::setAutoIndent(bool on) { writeBool(autoIndentKey, on); }
bool EditorPreferences::autoPairBrackets() const { return readBool(autoPairBracketsKey); }
void EditorPreferences::setAutoPairBrackets(bool on) { writeBool(autoPairBracketsKey, on); }
bool EditorPreferences::highlightMatchingBrackets() const { return readBool(highlightMatchingBracketsKey); }
void EditorPreferences::setHighlightMatchingBrackets(bool on) { writeBool(highlightMatchingBracketsKey, on); }
bool EditorPreferences::trimTrailingWhitespaceOnSave() const { return readBool(trimTrailingWhitespaceOnSaveKey); }
void EditorPreferences::setTrimTrailingWhitespaceOnSave(bool on) { writeBool(trimTrailingWhitespaceOnSaveKey, on); }
bool EditorPreferences::ensureFinalNewlineOnSave() const { return readBool(ensureFinalNewlineOnSaveKey); }
void EditorPreferences::setEnsureFinalNewlineOnSave(bool on) { writeBool(ensureFinalNewlineOnSaveKey, on); }

TextEncoding EditorPreferences::defaultEncoding() const {
    const auto stored = m_store.readString(QLatin1String(defaultEncodingKey), false);
    // A missing value and an unknown spelling take the same path: neither yields an encoding, so
    // both end as utf8.
    return textEncodingFromRaw(stored.value_or(QString())).value_or(TextEncoding::utf8);
}

void EditorPreferences::setDefaultEncoding(TextEncoding encoding) {
    // The spelling written must be one that textEncodingFromRaw accepts; otherwise the choice
    // would read back as utf8.
    m_store.setString(rawValue(encoding), QLatin1String(defaultEncodingKey));
}

bool EditorPreferences::keepRecoveryDrafts() const {
    // Passes true, unlike the other switches, to keep the key on this machine; that is why it does
    // not go through readBool. The setter must pass true as well.
    return m_store.readBool(QLatin1String(keepRecoveryDraftsKey), true);
}

void EditorPreferences::setKeepRecoveryDrafts(bool on) {
    m_store.setBool(on, QLatin1String(keepRecoveryDraftsKey), true);
}

EditorLargeFileBehavior EditorPreferences::largeFileBehavior() const { return m_store.editorLargeFileBehavior(); }

void EditorPreferences::setLargeFileBehavior(EditorLargeFileBehavior behavior) {
    // Stores the spelling, not the enum's number, so reordering the enum leaves stored settings
    // intact. A spelling the store does not know would read back as warn.
    m_store.setString(EditorLargeFileBehaviors::id(behavior), QLatin1String(largeFileBehaviorKey));
}
