#pragma once

#include <QToolButton>

class DefaultsSuite;

// The listing's switch for hidden files: flips "browser.showHiddenFiles" in the suite, the
// preference the View menu's "Show Hidden Files" toggles too, and follows it when it changes.
class HiddenFilesToggle : public QToolButton {
    Q_OBJECT
public:
    static constexpr const char* showHiddenKey = "browser.showHiddenFiles";

    explicit HiddenFilesToggle(DefaultsSuite& suite, QWidget* parent = nullptr);

    // False while nothing is stored.
    bool showsHidden() const;
    // "eye" while hidden files are shown, else "eye.slash".
    QString symbolName() const;
    void refresh();

private:
    DefaultsSuite& suite_;
};
