/*
 * Builds four step screens of the welcome window and the small text, symbol and warning parts they
 * share. Each screen passes null content to WelcomeScreenLayout, builds its own content widget and
 * hands it over through setContent. The email screen is the one that works with a WelcomeState:
 * typed text and check row clicks go to the state's setters, and its change signals bring the
 * field, the warning and the rows back in line. The other three take no state and ask for nothing.
 */
#include "shell/ui/WelcomeScreens.h"

#include "shell/welcome/LeadCapture.h"
#include "shell/welcome/WelcomeState.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

// ---- small parts

WelcomeSymbol::WelcomeSymbol(const QString& name, const WelcomeColor& color, int size, QWidget* parent)
    : QWidget(parent), name_(name), color_(color), size_(size) {
    setFixedSize(size, size);
    // Lets presses pass to whatever the symbol is placed on.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void WelcomeSymbol::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The colour is looked up at each paint, so a symbol needs no handler for palette changes,
    // unlike WelcomeText, whose colour is stored in the label.
    SymbolCatalog::paint(&p, rect(), name_, color_.of(this));
}

WelcomeText::WelcomeText(const QString& text, qreal points, QFont::Weight weight, const WelcomeColor& color,
                         QWidget* parent)
    : QLabel(text, parent), color_(color) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(UiStyle::font(points, weight));
    applyColor();
}

// Follows a switch between light and dark. The comparison ends what would be a loop: applyColor
// causes another PaletteChange, which finds the wanted colour already in WindowText and stops.
void WelcomeText::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // Our own palette write is a palette change too; only the appearance's matters.
    if (event->type() == QEvent::PaletteChange && palette().color(QPalette::WindowText) != color_.of(this))
        applyColor();
}

void WelcomeText::applyColor() { UiStyle::setTextColor(this, color_.of(this)); }

WelcomeWarningRow::WelcomeWarningRow(const QString& text, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Held at the top so that the symbol stays beside the first line when the text wraps.
    row->addWidget(new WelcomeSymbol(QStringLiteral("exclamationmark.triangle"), WelcomePalette::warning(), 12, this),
                   0, Qt::AlignTop);
    label_ = new WelcomeText(text, 11.5, QFont::Normal, WelcomePalette::warning(), this);
    row->addWidget(label_, 1);
}

namespace {

// Installs a vertical layout without margins on `owner`. The outer margins come from
// WelcomeScreenLayout, so margins added here would push the content out of line with the other
// screens.
QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* c = new QVBoxLayout(owner);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(spacing);
    return c;
}

// The section headings are shown in capitals.
WelcomeText* heading(const QString& text, QWidget* parent) {
    // The capitals are in the label's text itself, so reading text() back gives them too.
    return new WelcomeText(text.toUpper(), 11, QFont::DemiBold, WelcomePalette::secondaryText(), parent);
}

}  // namespace

// ---- step 1

WelcomeScreen1::WelcomeScreen1(QWidget* parent)
    : WelcomeScreenLayout(QStringLiteral("Welcome to Orvel"),
                          QStringLiteral("One window for the servers, databases and files you work with every day."),
                          QCoreApplication::applicationVersion(), nullptr, parent) {
    // Has no parent yet; setContent puts it into the layout, which makes it a child of this
    // screen. The widgets inside are parented to it or to each other and are deleted with it.
    auto* content = new QWidget;
    QVBoxLayout* c = column(content, 0);
    c->addWidget(new WelcomeText(QStringLiteral("This takes about a minute. You can skip it at any point."), 12.5,
                                 QFont::Normal, WelcomePalette::secondaryText(), content));
    c->addSpacing(18);
    auto* list = new QWidget(content);
    QVBoxLayout* lines = column(list, 10);
    lines->addWidget(heading(QStringLiteral("What this covers"), list));
    // Each entry becomes one line of the list, in this order. Titles and details are read as UTF-8
    // but symbol names as Latin-1.
    const struct {
        const char* symbol;
        const char* title;
        const char* detail;
    } rows[] = {
        {"envelope", "Release notes and diagnostics", "An optional email, crash reports and analytics."},
        {"square.grid.2x2", "What Orvel does", "Databases, file servers, terminals and git in one window."},
        {"cable.connector", "Your first connection", "Where to add one and how it opens."},
        {"point.3.filled.connected.trianglepath.dotted", "Coding agents",
         "Whether tools like Claude Code may use Orvel."},
    };
    for (const auto& r : rows) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        auto* symbolColumn = new QWidget(list);
        // A fixed column of 18 around a symbol of 12 leaves 3 on each side and starts the titles
        // at the same x on each line.
        symbolColumn->setFixedWidth(18);
        auto* centred = new QHBoxLayout(symbolColumn);
        centred->setContentsMargins(0, 0, 0, 0);
        centred->addWidget(new WelcomeSymbol(QString::fromLatin1(r.symbol), WelcomePalette::accent(), 12, symbolColumn),
                           0, Qt::AlignHCenter | Qt::AlignTop);
        row->addWidget(symbolColumn, 0, Qt::AlignTop);
        auto* title =
            new WelcomeText(QString::fromUtf8(r.title), 12.5, QFont::Medium, WelcomePalette::primaryText(), list);
        // The title stays on one line at its natural width; the detail has the stretch and wraps
        // in what is left.
        title->setWordWrap(false);
        auto* detail =
            new WelcomeText(QString::fromUtf8(r.detail), 11.5, QFont::Normal, WelcomePalette::secondaryText(), list);
        row->addWidget(title, 0, Qt::AlignTop);
        row->addWidget(detail, 1, Qt::AlignTop);
        lines->addLayout(row);
        // Both lists grow together, so titles_[i] and details_[i] belong to the same line.
        titles_ << title;
        details_ << detail;
    }
    c->addWidget(list);
    setContent(content);
}

// ---- step 2

WelcomeEmailBox::WelcomeEmailBox(WelcomeState* state, QWidget* parent) : QWidget(parent), state_(state) {
    auto* inset = new QHBoxLayout(this);
    inset->setContentsMargins(11, 9, 11, 9);
    field_ = new QLineEdit(this);
    field_->setFrame(false);
    field_->setFont(UiStyle::font(13));
    field_->setPlaceholderText(QStringLiteral("Your email address"));
    field_->setAccessibleName(QStringLiteral("Email"));
    // The box draws the field's ground.
    field_->setAttribute(Qt::WA_TranslucentBackground);
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    inset->addWidget(field_);
    // Without a state the field still accepts typing, but the text isn't stored anywhere. With
    // one, a newly built box starts from the address the state already holds.
    if (state_) {
        field_->setText(state_->email());
        // textEdited fires for typing but not for setText, so writing the state's value into the
        // field below doesn't call setEmail again.
        connect(field_, &QLineEdit::textEdited, state_, &WelcomeState::setEmail);
        connect(state_, &WelcomeState::emailChanged, this, [this] {
            // Skips the write when the texts already agree: setText would move the cursor to the
            // end in the middle of an edit.
            if (field_->text() != state_->email()) field_->setText(state_->email());
            // The outline depends on showsEmailError(), which can change while the field's text is
            // left alone, so the box repaints in either case.
            update();
        });
    }
}

// Without a state there is no error to show, and the plain border is used.
QColor WelcomeEmailBox::outlineColor() const {
    const bool error = state_ && state_->showsEmailError();
    return (error ? WelcomePalette::warning() : WelcomePalette::border()).of(this);
}

void WelcomeEmailBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(WelcomePalette::surface().of(this));
    p.setPen(QPen(outlineColor(), 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
}

// The constructor calls this while its base class is still being built, so it has to work from the
// argument alone and touch no members. The same flag selects the hint, which keeps the two texts
// in agreement.
QString WelcomeScreen2Email::subtitle(bool hasLeadEndpoint) {
    return hasLeadEndpoint ? QStringLiteral("A short getting-started series over your first two weeks, then occasional "
                                            "release notes. Unsubscribe from any email.")
                           : QStringLiteral("Release notes, once this is switched on. Your address stays on this "
                                            "computer for now.");
}

QString WelcomeScreen2Email::hint(bool hasLeadEndpoint) {
    return hasLeadEndpoint ? QStringLiteral("Optional. Never your connections, servers, files or passwords; every "
                                            "email has an unsubscribe link.")
                           : QStringLiteral("Optional. Nothing is sent yet: an address entered here stays on this "
                                            "computer.");
}

WelcomeScreen2Email::WelcomeScreen2Email(WelcomeState* state, QWidget* parent)
    : WelcomeScreenLayout(QStringLiteral("Stay in touch and help improve Orvel"),
                          subtitle(LeadCapture::hasLeadEndpoint()), std::nullopt, nullptr, parent),
      state_(state) {
    const bool lead = LeadCapture::hasLeadEndpoint();
    auto* content = new QWidget;
    QVBoxLayout* c = column(content, 8);
    box_ = new WelcomeEmailBox(state, content);
    c->addWidget(box_);
    error_ = new WelcomeWarningRow(QStringLiteral("That doesn’t look like an email address."), content);
    c->addWidget(error_);
    hint_ = new WelcomeText(hint(lead), 11, QFont::Normal, WelcomePalette::tertiaryText(), content);
    c->addWidget(hint_);
    c->addSpacing(12);
    auto* consent = new QWidget(content);
    QVBoxLayout* group = column(consent, 8);
    group->addWidget(heading(QStringLiteral("Help improve Orvel"), consent));
    // Both rows are built as off; bind below replaces that with the values the state holds.
    crash_ = new WelcomeCheckRow(QStringLiteral("Send crash reports"),
                                 QStringLiteral("An anonymous stack trace when Orvel crashes. Never connection "
                                                "details, credentials or file contents."),
                                 false, consent);
    analytics_ = new WelcomeCheckRow(
        QStringLiteral("Send usage analytics"),
        QStringLiteral("Which features are used, tied to a random install ID. Never anything you type."), false,
        consent);
    group->addWidget(crash_);
    group->addWidget(analytics_);
    group->addWidget(new WelcomeText(QStringLiteral("Change either any time in Settings > General."), 11, QFont::Normal,
                                     WelcomePalette::tertiaryText(), consent));
    c->addWidget(consent);
    setContent(content);

    // The connections below need a state. Without one the layout is complete, but a click leaves a
    // check row unchanged and Return submits nothing.
    if (!state_) return;
    // A click travels from flipRequested to the state's setter, and the row changes only when the
    // state emits its changed signal and is read again. If the state keeps its old value, the mark
    // stays as it was.
    crash_->bind(state_.data(), &WelcomeState::sendCrashReports, &WelcomeState::setSendCrashReports,
                 &WelcomeState::sendCrashReportsChanged);
    analytics_->bind(state_.data(), &WelcomeState::sendAnalytics, &WelcomeState::setSendAnalytics,
                     &WelcomeState::sendAnalyticsChanged);
    // Runs once now and again on each emailChanged. While hidden, the warning takes no room, so
    // the hint moves up under the box.
    const auto follow = [this] { error_->setVisible(state_->showsEmailError()); };
    follow();
    connect(state_, &WelcomeState::emailChanged, this, follow);
    // Return submits only an acceptable text; the state moves the window on.
    connect(box_->field(), &QLineEdit::returnPressed, this, [this] {
        // State and text are tested when Return is pressed, not when the handler is connected,
        // since either can have changed by then.
        if (state_ && state_->emailIsAcceptable()) state_->submitEmail();
    });
}

QLineEdit* WelcomeScreen2Email::emailField() const { return box_->field(); }

// ---- step 3

WelcomeScreen3Features::WelcomeScreen3Features(QWidget* parent)
    : WelcomeScreenLayout(QStringLiteral("One window for everything"),
                          QStringLiteral("Stop juggling a database client, an FTP app, a terminal and a diff tool."),
                          std::nullopt, nullptr, parent) {
    auto* content = new QWidget;
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    const struct {
        const char* symbol;
        const char* title;
        const char* detail;
    } tiles[] = {
        {"cylinder.split.1x2", "Databases", "Postgres, MySQL, SQL Server, Oracle, SQLite, DuckDB, ClickHouse, Athena."},
        {"externaldrive.connected.to.line.below", "Files, anywhere",
         "SFTP, FTP, S3, Azure, WebDAV and SMB in one browser."},
        {"terminal", "Terminals and tunnels", "SSH sessions and port forwards beside the things they serve."},
        {"arrow.triangle.branch", "Git and editing",
         "Stage hunks, read diffs, and edit files in place over any protocol."},
    };
    int i = 0;
    for (const auto& t : tiles) {
        auto* tile = new WelcomeFeatureTile(QString::fromLatin1(t.symbol), QString::fromUtf8(t.title),
                                            QString::fromUtf8(t.detail), content);
        // An explicit minimum replaces the one the tile's layout would work out from its labels,
        // so long words set no lower limit on a column and the equal stretches below can split the
        // width evenly.
        tile->setMinimumWidth(10);
        // Two tiles to a row, filled from the left: i = 1 lands in row 0, column 1, and i = 2 in
        // row 1, column 0.
        grid->addWidget(tile, i / 2, i % 2);
        tiles_ << tile;
        ++i;
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    setContent(content);
}

// ---- step 4

namespace {

// The step number in a filled circle.
class NumberBadge : public QWidget {
public:
    NumberBadge(int number, QWidget* parent) : QWidget(parent), number_(number) { setFixedSize(19, 19); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(WelcomePalette::accent().of(this));
        p.drawEllipse(rect());
        p.setPen(Qt::white);
        p.setFont(UiStyle::font(11, QFont::Bold));
        p.drawText(rect(), Qt::AlignCenter, QString::number(number_));
    }

private:
    int number_;
};

// A rounded card with an outline.
class RoundedCard : public QWidget {
public:
    // Keeps references to the two colours, not copies, so they must outlive the card. The
    // WelcomePalette accessors meet that because they return statics; a temporary passed here
    // would be left dangling.
    RoundedCard(qreal radius, const WelcomeColor& fill, const WelcomeColor& outline, QWidget* parent)
        : QWidget(parent), radius_(radius), fill_(fill), outline_(outline) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(fill_.of(this));
        p.setPen(QPen(outline_.of(this), 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    }

private:
    qreal radius_;
    const WelcomeColor& fill_;
    const WelcomeColor& outline_;
};

// The pictured New button: a small filled capsule ringed by the accent 3 outside it.
class PicturedNewButton : public QWidget {
public:
    // Only a picture: a plain widget with a symbol and a label, and no click handling.
    explicit PicturedNewButton(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        // 5 of ring space (3 apart, 2 wide) around the button's own 9/4 inset.
        row->setContentsMargins(5 + 9, 5 + 4, 5 + 9, 5 + 4);
        row->setSpacing(3);
        row->addWidget(new WelcomeSymbol(QStringLiteral("plus"), WelcomePalette::primaryText(), 9, this), 0,
                       Qt::AlignVCenter);
        label_ = new WelcomeText(QStringLiteral("New"), 11, QFont::Medium, WelcomePalette::primaryText(), this);
        label_->setWordWrap(false);
        row->addWidget(label_);
    }
    WelcomeText* label() const { return label_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The part inside the 5 kept free for the ring; only this is filled.
        const QRectF button = QRectF(rect()).adjusted(5, 5, -5, -5);
        p.setPen(Qt::NoPen);
        p.setBrush(WelcomePalette::controlFill().of(this));
        p.drawRoundedRect(button, 5, 5);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(WelcomePalette::accent().of(this), 2));
        // The two adjustments add up to 2 outside the button. With a pen 2 wide the ring covers 1
        // to 3 outside it, which is 2 to 4 from the widget's edge and so within the 5 kept free.
        p.drawRoundedRect(button.adjusted(-3, -3, 3, 3).adjusted(1, 1, -1, -1), 7, 7);
    }

private:
    WelcomeText* label_ = nullptr;
};

}  // namespace

WelcomeScreen4FirstConnection::WelcomeScreen4FirstConnection(QWidget* parent)
    : WelcomeScreenLayout(QStringLiteral("Make your first connection"),
                          QStringLiteral("Everything in Orvel hangs off a connection. Add one and it opens as a tab."),
                          std::nullopt, nullptr, parent) {
    auto* content = new QWidget;
    QVBoxLayout* c = column(content, 9);
    // Numbered from 1 in this order. steps_ keeps the labels in the same order, so step n is
    // steps_[n - 1].
    const char* texts[] = {
        "Press Ctrl+N, click New at the top right, or pick one of the Add cards in an empty workspace.",
        "Pick a type and fill in the host. Test Connection checks it before you save.",
        "Double-click it in the library to open it.",
    };
    int number = 1;
    for (const char* t : texts) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        // Aligned to the top so that the number stays beside the first line when a step wraps.
        row->addWidget(new NumberBadge(number++, content), 0, Qt::AlignTop);
        auto* text = new WelcomeText(QString::fromUtf8(t), 12.5, QFont::Normal, WelcomePalette::primaryText(), content);
        row->addWidget(text, 1, Qt::AlignTop);
        c->addLayout(row);
        steps_ << text;
    }
    c->addSpacing(3);
    c->addWidget(new WelcomeText(QStringLiteral("Passwords and keys go to your keychain, never into the connection "
                                                "list."),
                                 11, QFont::Normal, WelcomePalette::tertiaryText(), content));
    c->addSpacing(14);

    // A drawing of the header with no live data: the workspace name and the count are fixed
    // strings.
    picture_ = new RoundedCard(9, WelcomePalette::card(), WelcomePalette::cardBorder(), content);
    picture_->setAccessibleName(QStringLiteral("The connection list's header, with the New button at the top right"));
    auto* header = new QHBoxLayout(picture_);
    header->setContentsMargins(12, 10, 12, 10);
    header->setSpacing(8);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    auto* workspace = new WelcomeText(QStringLiteral("Default Workspace"), 12, QFont::DemiBold,
                                      WelcomePalette::primaryText(), picture_);
    auto* count =
        new WelcomeText(QStringLiteral("0 connections"), 10, QFont::Normal, WelcomePalette::secondaryText(), picture_);
    // Labels that may wrap can be squeezed narrow beside a stretch; these two stay on one line
    // each.
    workspace->setWordWrap(false);
    count->setWordWrap(false);
    lines->addWidget(workspace);
    lines->addWidget(count);
    header->addLayout(lines);
    header->addStretch(1);
    header->addWidget(new PicturedNewButton(picture_), 0, Qt::AlignVCenter);
    // Read as one element: the parts inside say nothing of their own.
    for (QWidget* part : picture_->findChildren<QWidget*>()) part->setAccessibleName(QString());
    c->addWidget(picture_);
    setContent(content);
}

// findChildren searches the whole tree below the card, so the list holds three labels: the
// workspace name, the connection count and the New label inside the pictured button. Without a
// picture the list is empty.
QList<QLabel*> WelcomeScreen4FirstConnection::pictureLabels() const {
    return picture_ ? picture_->findChildren<QLabel*>() : QList<QLabel*>{};
}
