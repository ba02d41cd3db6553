#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class KeyPathLabel;

// The "Private Key" row of the credential and jump-host editors. It edits the key secret: in
// file mode (a "file://" reference) it shows the path with the home folder as "~"; otherwise a
// text editor for the pasted key. The mode follows the secret alone.
class SSHKeyFieldView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString secret READ secret WRITE setSecret NOTIFY secretChanged)
public:
    explicit SSHKeyFieldView(QWidget* parent = nullptr);

    QString secret() const { return m_secret; }
    void setSecret(const QString& secret);
    bool isFileMode() const;

    // The folder shown as "~"; the real user's home folder unless set.
    void setHomeFolder(const QString& home);
    // The path as shown before it is shortened to fit.
    QString shownPath() const;

    // "Use a Key File…": a modal file panel starting in ~/.ssh; the chosen file becomes the
    // secret's reference. A cancelled panel changes nothing.
    void chooseKeyFile();

Q_SIGNALS:
    void secretChanged(const QString& secret);

private:
    void showSecret();

    QString m_secret;
    QString m_home;
    QStackedWidget* m_pages = nullptr;
    KeyPathLabel* m_path = nullptr;
    QPushButton* m_pasteInstead = nullptr;
    QPlainTextEdit* m_editor = nullptr;
    QPushButton* m_useFile = nullptr;
};
