#pragma once

// What buttons, menus and their items show of their texts: "&&" shows one '&', a lone '&' is
// not shown and marks the letter after it as the shortcut.

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace orveltest {

// The text as a button or menu item draws it.
inline QString shownText(const QString& text) {
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        else if (text[i] == QLatin1Char('&'))
            continue;
        shown += text[i];
    }
    return shown;
}

// Whether a '&' meant to be read was taken as a shortcut mark: a lone '&' before anything but a
// letter or digit (or at the end), or more than one lone '&'.
inline bool losesAnAmpersand(const QString& text) {
    int marks = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        ++marks;
        if (i + 1 == text.size() || !text[i + 1].isLetterOrNumber()) return true;
    }
    return marks > 1;
}

// The texts of the buttons, actions and menus under root that lose an '&', each with the object
// that carries it.
inline QStringList lostAmpersands(const QObject* root) {
    QStringList lost;
    const auto check = [&lost](const QObject* owner, const QString& text) {
        if (losesAnAmpersand(text))
            lost << QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(owner->metaObject()->className()), text);
    };
    for (const QAbstractButton* b : root->findChildren<QAbstractButton*>()) check(b, b->text());
    for (const QAction* a : root->findChildren<QAction*>()) check(a, a->text());
    for (const QMenu* m : root->findChildren<QMenu*>()) check(m, m->title());
    return lost;
}

}  // namespace orveltest
