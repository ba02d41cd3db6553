#pragma once

#include "shell/ui/WelcomeComponents.h"
#include "shell/ui/WelcomePalette.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QWidget>

class QLineEdit;
class WelcomeState;

// The welcome window's first four steps. Each is made anew when its step comes on screen, so the
// version, the lead-capture wording and the state's values are read at that moment.

// A symbol drawn in one of the palette's colours, for the screens' small icons.
class WelcomeSymbol : public QWidget {
    Q_OBJECT
public:
    WelcomeSymbol(const QString& name, const WelcomeColor& color, int size, QWidget* parent = nullptr);
    QString name() const { return name_; }
    QSize sizeHint() const override { return QSize(size_, size_); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    const WelcomeColor& color_;
    int size_;
};

// Plain text in one of the palette's colours, following the appearance; wraps unless told not to.
class WelcomeText : public QLabel {
    Q_OBJECT
public:
    WelcomeText(const QString& text, qreal points, QFont::Weight weight, const WelcomeColor& color,
                QWidget* parent = nullptr);
    const WelcomeColor& color() const { return color_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColor();
    const WelcomeColor& color_;
};

// The warning line with its triangle (11.5, the warning colour), on the e-mail and access steps.
class WelcomeWarningRow : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeWarningRow(const QString& text, QWidget* parent = nullptr);
    WelcomeText* label() const { return label_; }

private:
    WelcomeText* label_ = nullptr;
};

// Step 1: the greeting, the version badge and what the introduction covers.
class WelcomeScreen1 : public WelcomeScreenLayout {
    Q_OBJECT
public:
    explicit WelcomeScreen1(QWidget* parent = nullptr);
    // The four rows' titles and details, in order.
    const QList<QLabel*>& rowTitles() const { return titles_; }
    const QList<QLabel*>& rowDetails() const { return details_; }

private:
    QList<QLabel*> titles_;
    QList<QLabel*> details_;
};

// The e-mail field's rounded box: outlined in the warning colour while the state rejects the text.
class WelcomeEmailBox : public QWidget {
    Q_OBJECT
public:
    WelcomeEmailBox(WelcomeState* state, QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    QColor outlineColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<WelcomeState> state_;
    QLineEdit* field_ = nullptr;
};

// Step 2: the optional address and the crash-report and analytics consent, bound to the state.
class WelcomeScreen2Email : public WelcomeScreenLayout {
    Q_OBJECT
public:
    explicit WelcomeScreen2Email(WelcomeState* state, QWidget* parent = nullptr);
    WelcomeEmailBox* emailBox() const { return box_; }
    QLineEdit* emailField() const;
    // Shown only while the text is not an address.
    WelcomeWarningRow* errorRow() const { return error_; }
    QLabel* hintLabel() const { return hint_; }
    WelcomeCheckRow* crashRow() const { return crash_; }
    WelcomeCheckRow* analyticsRow() const { return analytics_; }

    static QString subtitle(bool hasLeadEndpoint);
    static QString hint(bool hasLeadEndpoint);

private:
    QPointer<WelcomeState> state_;
    WelcomeEmailBox* box_ = nullptr;
    WelcomeWarningRow* error_ = nullptr;
    QLabel* hint_ = nullptr;
    WelcomeCheckRow* crash_ = nullptr;
    WelcomeCheckRow* analytics_ = nullptr;
};

// Step 3: four tiles on what the app does.
class WelcomeScreen3Features : public WelcomeScreenLayout {
    Q_OBJECT
public:
    explicit WelcomeScreen3Features(QWidget* parent = nullptr);
    const QList<WelcomeFeatureTile*>& tiles() const { return tiles_; }

private:
    QList<WelcomeFeatureTile*> tiles_;
};

// Step 4: the three steps to a first connection and a picture of the connection list's header.
class WelcomeScreen4FirstConnection : public WelcomeScreenLayout {
    Q_OBJECT
public:
    explicit WelcomeScreen4FirstConnection(QWidget* parent = nullptr);
    const QList<QLabel*>& stepTexts() const { return steps_; }
    // The drawn header: its two lines and the pictured button's text.
    QWidget* pictureHeader() const { return picture_; }
    QList<QLabel*> pictureLabels() const;

private:
    QList<QLabel*> steps_;
    QWidget* picture_ = nullptr;
};
