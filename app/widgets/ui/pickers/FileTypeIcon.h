#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <QWidget>

#include <memory>

// The colours of file-type icons; secondary follows the palette's text colour.
enum class FileTypeTint { folderBlue, codeBlue, orange, green, purple, gold, teal, secondary };

// The language the code editor would highlight a file name in, as the language's case name
// ("markdown", "go", "plainText"). The editor installs its detection at start-up; until then
// every name is plain text.
class LanguageDetector {
public:
    virtual ~LanguageDetector() = default;
    // Takes the name as given (not lower-cased); "plainText" when nothing is recognised.
    virtual QString detect(const QString& fileName) const = 0;
};

// A file or folder's symbol and tint in the file browser's rows.
struct FileTypeIcon {
    QString symbol;
    FileTypeTint tint = FileTypeTint::secondary;

    bool operator==(const FileTypeIcon& other) const = default;

    QColor color(const QPalette& palette) const;

    static FileTypeIcon folder();
    static FileTypeIcon fallback();
    // Folders always get the folder; files by their last extension (lower-cased), else by the
    // language of the name.
    static FileTypeIcon icon(const QString& name, bool isDirectory);
    // The icon of a language's case name.
    static FileTypeIcon forLanguage(const QString& language);

    // Swaps the detector (the editor installs its own); none restores plain text for every name.
    static void setLanguageDetector(std::shared_ptr<const LanguageDetector> detector);
    static std::shared_ptr<const LanguageDetector> languageDetector();
};

QColor fileTypeTintColor(FileTypeTint tint, const QPalette& palette);

// A name's file-type symbol, 13 px in its tint, centred in a frame 20 wide.
class FileTypeIconView : public QWidget {
    Q_OBJECT
public:
    FileTypeIconView(const QString& name, bool isDirectory, QWidget* parent = nullptr);
    void setName(const QString& name, bool isDirectory);
    FileTypeIcon fileIcon() const { return icon_; }
    QSize sizeHint() const override { return QSize(20, 13); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    FileTypeIcon icon_;
};
