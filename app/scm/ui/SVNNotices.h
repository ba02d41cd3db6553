#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// What stands in place of a working-copy tab, or of its history, when svn cannot be used: a
// symbol, a title, the reason and "Check Again".
class SVNNotice : public QWidget {
    Q_OBJECT
public:
    SVNNotice(const QString& symbol, const QString& title, QWidget* parent = nullptr);
    void setDetail(const QString& detail);
    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    QPushButton* checkAgainButton() const { return checkAgain_; }

Q_SIGNALS:
    void checkAgainRequested();

private:
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    QPushButton* checkAgain_ = nullptr;
};

// The notice for a missing svn: where Orvel looked, the install command and "Copy".
class SVNToolMissingNotice : public QWidget {
    Q_OBJECT
public:
    explicit SVNToolMissingNotice(QWidget* parent = nullptr);
    static QString explanation();
    static QString installCommand() { return QStringLiteral("sudo apt install subversion"); }
    QLabel* explanationLabel() const { return explanation_; }
    QLabel* commandLabel() const { return command_; }
    QPushButton* copyButton() const { return copy_; }
    QPushButton* checkAgainButton() const { return checkAgain_; }

Q_SIGNALS:
    void checkAgainRequested();

private:
    QLabel* explanation_ = nullptr;
    QLabel* command_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* checkAgain_ = nullptr;
};
