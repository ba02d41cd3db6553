// The trust prompt as the person meets it, offscreen: its texts, detail rows, buttons and which
// keys answer it.

#include "PrintQString.h"
#include "security/KnownHosts.h"
#include "security/ui/TrustSheet.h"
#include "common/MonospaceFont.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <algorithm>

namespace trust_sheet_test {

namespace {

// Two well-formed SHA-256 values of 64 hex digits each. The second runs through the digits
// backwards, so the two differ in every group of four and can't be mistaken for each other in a
// row.
const QString hexA = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
const QString hexB = QStringLiteral("fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210");

// A changed identity is expressed solely by previousPin. The known_hosts source describes that
// earlier pin, so fromKnownHosts has no effect unless changed is set too.
TrustChallenge sshChallenge(bool changed, bool fromKnownHosts = false) {
    TrustChallenge c;
    c.host = QStringLiteral("db.example:2222");
    c.subject = QStringLiteral("db.example:2222");
    c.issuer = QStringLiteral("ssh-ed25519");
    c.fingerprintSHA256 = hexA;
    c.kind = TrustSubject::sshHostKey;
    if (changed) c.previousPin = hexB;
    if (changed && fromKnownHosts) c.previousPinSource = QStringLiteral("~/.ssh/known_hosts");
    return c;
}

// Uses the same fingerprint as the SSH challenge, so a difference in how it is shown comes from
// the kind alone. Unlike a host key, a certificate also has an expiry date.
TrustChallenge certificateChallenge(bool changed) {
    TrustChallenge c;
    c.host = QStringLiteral("files.example");
    c.subject = QStringLiteral("CN=files.example");
    c.issuer = QStringLiteral("CN=Example Internal CA");
    c.expires = QStringLiteral("2027-01-31 12:00:00 +0000");
    c.fingerprintSHA256 = hexA;
    c.kind = TrustSubject::certificate;
    if (changed) c.previousPin = hexB;
    return c;
}

// Which action ran, in order.
struct Answers {
    // A list and not a flag, so a second answer or a wrong extra one shows up in the comparison.
    QStringList ran;
    // Each signal appends its own word to ran. The connections capture this object, so it has to
    // outlive the sheet's last signal; tests declare it before they make the sheet.
    TrustSheet* make(const TrustChallenge& challenge, const std::optional<QString>& requester = std::nullopt,
                     bool showsTrustOnce = false) {
        auto* sheet = new TrustSheet(challenge, requester, showsTrustOnce);
        QObject::connect(sheet, &TrustSheet::trustOnceRequested, [this] { ran.append(QStringLiteral("once")); });
        QObject::connect(sheet, &TrustSheet::trustAlwaysRequested, [this] { ran.append(QStringLiteral("always")); });
        QObject::connect(sheet, &TrustSheet::cancelRequested, [this] { ran.append(QStringLiteral("cancel")); });
        // The sheet frees itself after closing, so tests don't delete it. Qt defers that deletion
        // to the event loop, which is why a test can still ask isVisible right after an answer.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        return sheet;
    }
};

// findChildren follows the object tree and not the screen, so the buttons are sorted by x to read
// from left to right. Positions and visibility mean something only once the sheet is shown, so
// present() has to come first; before that the list would be empty.
QStringList buttonTitles(const TrustSheet& sheet) {
    QList<QPushButton*> buttons = sheet.findChildren<QPushButton*>();
    std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
    QStringList titles;
    for (QPushButton* b : buttons)
        if (b->isVisible()) titles.append(b->text());
    return titles;
}

// Collects the labels that share an object name. An unknown name gives an empty list, which tests
// use to prove that a part of the sheet is absent.
QStringList labelTexts(const TrustSheet& sheet, const QString& name) {
    QStringList out;
    for (QLabel* l : sheet.findChildren<QLabel*>(name)) out.append(l->text());
    return out;
}

// Shows the sheet and makes it the active window, as the person sees it.
void present(TrustSheet* sheet) {
    sheet->show();
    // Asked for explicitly, since the key tests need an active window with a focus widget and
    // nobody clicks on the sheet.
    QApplication::setActiveWindow(sheet);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, 10000));
}

// A key as the person presses it: to whatever has the focus inside the sheet.
void press(TrustSheet* sheet, Qt::Key key) {
    // With no focus widget the key goes to the sheet itself. A key that the focused child doesn't
    // handle travels up to its parents, so Escape can reach the dialog either way.
    QWidget* target = sheet->focusWidget() ? sheet->focusWidget() : sheet;
    QTest::keyClick(target, key);
}

}  // namespace

TEST(TrustSheet, ShowsTheTextsAndRowsOfEachKindAndState) {
    struct Case {
        TrustChallenge challenge;
        QString title, messageStart;
        QStringList labels;
        QString trustTitle;
    };
    // Both kinds, each new and changed. A change adds the "Previously" row and replaces "Always
    // Trust" with a title that names what is being replaced.
    const Case cases[] = {
        {sshChallenge(false),
         "Unknown SSH Host Key",
         "You are connecting to this server for the first time",
         {"Host", "Key Type", "Fingerprint"},
         "Always Trust"},
        {sshChallenge(true),
         "Host Key Has Changed",
         "This server is presenting a different SSH host key",
         {"Host", "Key Type", "Fingerprint", "Previously"},
         "Trust New Host Key"},
        {certificateChallenge(false),
         "Cannot Verify Server Identity",
         "The certificate for this server is not trusted by the system.",
         {"Subject", "Issuer", "Expires", "Fingerprint"},
         "Always Trust"},
        {certificateChallenge(true),
         "Certificate Has Changed",
         "The server is presenting a different certificate than the one you previously trusted.",
         {"Subject", "Issuer", "Expires", "Fingerprint", "Previously"},
         "Trust New Certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        Answers answers;
        TrustSheet* sheet = answers.make(c.challenge);
        present(sheet);
        EXPECT_EQ(sheet->width(), 480);
        // Comparing with a list of one also proves that there is exactly one such label.
        EXPECT_EQ(labelTexts(*sheet, "trustSheetTitle"), QStringList{c.title});
        EXPECT_EQ(labelTexts(*sheet, "trustSheetHost"), QStringList{c.challenge.host});
        const QStringList message = labelTexts(*sheet, "trustSheetMessage");
        ASSERT_EQ(message.size(), 1);
        EXPECT_TRUE(message[0].startsWith(c.messageStart)) << message[0].toStdString();
        EXPECT_TRUE(labelTexts(*sheet, "trustSheetRequester").isEmpty());
        EXPECT_EQ(labelTexts(*sheet, "trustDetailLabel"), c.labels);
        const QStringList values = labelTexts(*sheet, "trustDetailValue");
        ASSERT_EQ(values.size(), c.labels.size());
        // The fingerprint's place depends on the kind: index 2 after host and key type, but index
        // 3 for a certificate, where the expiry date comes before it. The form differs too, the
        // SSH display form against grouped hex.
        if (c.challenge.kind == TrustSubject::sshHostKey) {
            EXPECT_EQ(values[0], c.challenge.subject);
            EXPECT_EQ(values[1], "ssh-ed25519");
            EXPECT_EQ(values[2], KnownHosts::displayFingerprint(hexA));
        } else {
            EXPECT_EQ(values.mid(0, 3), QStringList({c.challenge.subject, c.challenge.issuer, c.challenge.expires}));
            EXPECT_EQ(values[3], TrustSheet::groupedFingerprintHex(hexA));
        }
        EXPECT_EQ(buttonTitles(*sheet), QStringList({"Cancel", c.trustTitle}));
        // Ends this sheet before the next case opens its own, and checks that Cancel reports just
        // once.
        sheet->cancelButton()->click();
        EXPECT_EQ(answers.ran, QStringList{"cancel"});
    }
    // The loop compares only how each message starts; the full wording is checked here through the
    // static function, without a sheet.
    EXPECT_EQ(TrustSheet::messageFor(sshChallenge(false)),
              "You are connecting to this server for the first time and its SSH host key is not yet trusted. Confirm "
              "the fingerprint below matches the server before trusting it.");
    EXPECT_EQ(TrustSheet::messageFor(sshChallenge(true)),
              "This server is presenting a different SSH host key than the one you previously trusted. This can mean "
              "the server was rebuilt, or that something is intercepting the connection.");
    EXPECT_EQ(TrustSheet::messageFor(certificateChallenge(false)),
              "The certificate for this server is not trusted by the system. If you expect a self-signed certificate "
              "here (for example an internal server), you can trust it. If not, someone could be intercepting the "
              "connection.");
    EXPECT_EQ(TrustSheet::messageFor(certificateChallenge(true)),
              "The server is presenting a different certificate than the one you previously trusted. This can mean "
              "the server was reconfigured, or that something is intercepting the connection.");
}

TEST(TrustSheet, AnAutomationRequestNamesItsRequesterAndEndsOnlyThroughItsButtons) {
    Answers answers;
    // Trust Once asked for, yet a request filed by automation offers none.
    TrustSheet* sheet = answers.make(sshChallenge(false), QStringLiteral("agent-7"), true);
    present(sheet);
    EXPECT_EQ(labelTexts(*sheet, "trustSheetRequester"),
              QStringList{"Requested by agent-7. Trusting here applies to every future connection, including that "
                          "caller's. There is no Trust Once for a request: nothing here is waiting to retry, so a "
                          "one-time answer would apply to nothing. You can also confirm the fingerprint to the "
                          "requester directly, which closes this prompt."});
    EXPECT_EQ(labelTexts(*sheet, "trustSheetMessage").size(), 1);
    EXPECT_EQ(buttonTitles(*sheet), QStringList({"Cancel", "Always Trust"}));
    // The button must not exist at all; a hidden one would still be part of the sheet.
    EXPECT_EQ(sheet->trustOnceButton(), nullptr);
    // The window manager's close does nothing.
    EXPECT_FALSE(sheet->close());
    // Lets anything the refused close may have queued run before visibility is checked.
    QApplication::processEvents();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(answers.ran.isEmpty());
    // Escape is Cancel.
    press(sheet, Qt::Key_Escape);
    EXPECT_EQ(answers.ran, QStringList{"cancel"});
    EXPECT_FALSE(sheet->isVisible());

    // A caller's name and a server's texts are shown as written, never as markup.
    Answers marked;
    TrustChallenge hostile = sshChallenge(false);
    // A QLabel left on its automatic text format would take a text like this for rich text, so
    // each label has to be set to plain text.
    hostile.host = QStringLiteral("<img src=x>db");
    TrustSheet* plain = marked.make(hostile, QStringLiteral("<b>agent</b>"));
    present(plain);
    for (QLabel* label : plain->findChildren<QLabel*>()) {
        // An empty label has nothing to interpret, so its format doesn't matter.
        if (label->text().isEmpty()) continue;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    // value(0) gives an empty string when the label is missing, so the expectation fails instead
    // of reading past the end.
    EXPECT_TRUE(labelTexts(*plain, "trustSheetRequester").value(0).startsWith("Requested by <b>agent</b>. "));
    plain->cancelButton()->click();
    EXPECT_EQ(marked.ran, QStringList{"cancel"});
}

TEST(TrustSheet, TrustOnceRunsOnlyItsOwnAction) {
    Answers answers;
    // The button needs both: the flag set and no requester.
    TrustSheet* sheet = answers.make(sshChallenge(false), std::nullopt, true);
    present(sheet);
    EXPECT_EQ(buttonTitles(*sheet), QStringList({"Cancel", "Trust Once", "Always Trust"}));
    ASSERT_TRUE(sheet->trustOnceButton());
    QTest::mouseClick(sheet->trustOnceButton(), Qt::LeftButton);
    EXPECT_EQ(answers.ran, QStringList{"once"});
    EXPECT_FALSE(sheet->isVisible());
}

TEST(TrustSheet, TheOldFingerprintIsRedAndLabelledByItsSource) {
    Answers answers;
    // Here the earlier pin comes from known_hosts, so its row reads "ssh trusts" instead of
    // "Previously".
    TrustSheet* ssh = answers.make(sshChallenge(true, true));
    present(ssh);
    const auto rows = ssh->detailRows();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[3].first, "ssh trusts");
    EXPECT_EQ(rows[3].second, KnownHosts::displayFingerprint(hexB));
    QList<QLabel*> values = ssh->findChildren<QLabel*>("trustDetailValue");
    ASSERT_EQ(values.size(), 4);
    EXPECT_EQ(values[3]->palette().color(QPalette::WindowText), QColor(255, 59, 48));
    // The current fingerprint in row 2 must keep the normal colour, so that red singles out the
    // old one.
    EXPECT_NE(values[2]->palette().color(QPalette::WindowText), QColor(255, 59, 48));
    // Measures the font that is really used, since a requested family may be substituted; a
    // failure prints the family that was found.
    EXPECT_TRUE(hasEvenAdvances(values[2]->font())) << QFontInfo(values[2]->font()).family().toStdString();
    ssh->cancelButton()->click();

    TrustSheet* certificate = answers.make(certificateChallenge(true));
    present(certificate);
    const auto certRows = certificate->detailRows();
    ASSERT_EQ(certRows.size(), 5);
    EXPECT_EQ(certRows[4].first, "Previously");
    // 64 digits in fours make 16 groups. A doubled or trailing space would add an empty group and
    // break the count.
    const QStringList groups = certRows[4].second.split(QLatin1Char(' '));
    EXPECT_EQ(groups.size(), 16);
    for (const QString& g : groups) EXPECT_TRUE(g.size() == 4 && g == g.toUpper()) << g.toStdString();
    EXPECT_EQ(certRows[4].second, "FEDC BA98 7654 3210 FEDC BA98 7654 3210 FEDC BA98 7654 3210 FEDC BA98 7654 3210");
    certificate->cancelButton()->click();
}

TEST(TrustSheet, FingerprintsOutsideTheAcceptedFormsAreShownGrouped) {
    struct Case {
        QString text;
        TrustSubject kind;
        QString shown;
    };
    // The first text shows the plain cutting: upper-cased and split after every fourth character
    // into "ABC:", "DEF-", "1234" and the rest "567", with punctuation counted like any other
    // character. The empty text stays empty. The upper-case hex must give the same SSH form as the
    // lower-case one, so the case of the digits makes no difference there.
    const Case cases[] = {
        // Not a fingerprint: grouped as it stands, upper-cased, no normalisation.
        {QStringLiteral("abc:def-1234567"), TrustSubject::sshHostKey, QStringLiteral("ABC: DEF- 1234 567")},
        {QString(), TrustSubject::sshHostKey, QString()},
        {QStringLiteral("ab"), TrustSubject::certificate, QStringLiteral("AB")},
        // A valid one: the display form for SSH, grouped for a certificate.
        {hexA.toUpper(), TrustSubject::sshHostKey, KnownHosts::displayFingerprint(hexA)},
        {QStringLiteral("SHA256:") + QStringLiteral("ASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4mrze8"),
         TrustSubject::certificate,
         QStringLiteral("SHA2 56:A SNFZ 4mrz e8BI 0Vni avN7 wEjR WeJq 83vA SNFZ 4mrz e8").toUpper()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrustSheet::formattedFingerprint(c.text, c.kind), c.shown) << c.text.toStdString();

    Answers answers;
    TrustChallenge invalid = sshChallenge(false);
    invalid.fingerprintSHA256 = QStringLiteral("not-a-fingerprint");
    TrustSheet* sheet = answers.make(invalid);
    present(sheet);
    // 17 characters give four full groups and a single "T". Row 2 is the fingerprint of an SSH
    // challenge.
    EXPECT_EQ(sheet->detailRows().at(2).second, "NOT- A-FI NGER PRIN T");
    // A text that isn't a fingerprint must not carry the prefix that would make it look like one.
    EXPECT_FALSE(sheet->detailRows().at(2).second.startsWith("SHA256:"));
    sheet->cancelButton()->click();
}

TEST(TrustSheet, ReturnTrustsANewIdentityButCancelsAChangedOneAndEscapeAlwaysCancels) {
    struct Case {
        TrustChallenge challenge;
        Qt::Key key;
        QString ran;
    };
    // Return and the keypad's Enter are separate keys in Qt, so both are tried. The same key
    // answers differently by state: "always" for a new identity, "cancel" for a changed one.
    const Case cases[] = {
        {sshChallenge(false), Qt::Key_Return, "always"},         {sshChallenge(false), Qt::Key_Enter, "always"},
        {sshChallenge(true), Qt::Key_Return, "cancel"},          {certificateChallenge(true), Qt::Key_Return, "cancel"},
        {certificateChallenge(false), Qt::Key_Return, "always"}, {sshChallenge(false), Qt::Key_Escape, "cancel"},
        {sshChallenge(true), Qt::Key_Escape, "cancel"},          {certificateChallenge(true), Qt::Key_Escape, "cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString(TrustSheet::titleFor(c.challenge) + QStringLiteral(" key ") + QString::number(c.key))
                         .toStdString());
        Answers answers;
        // Trust Once is offered in every case, so the test also shows that none of these keys
        // picks it.
        TrustSheet* sheet = answers.make(c.challenge, std::nullopt, true);
        present(sheet);
        press(sheet, c.key);
        EXPECT_EQ(answers.ran, QStringList{c.ran});
        EXPECT_FALSE(sheet->isVisible());
    }

    // On a changed identity no key reaches a trust button: tabbing never gives one the focus,
    // so Space presses only what may be pressed.
    Answers answers;
    TrustSheet* sheet = answers.make(sshChallenge(true), std::nullopt, true);
    present(sheet);
    // Six steps, twice the number of buttons on the sheet. The focus is checked before each Tab,
    // so the widget focused at the start is covered as well.
    for (int i = 0; i < 6; ++i) {
        EXPECT_NE(sheet->focusWidget(), sheet->trustButton());
        EXPECT_NE(sheet->focusWidget(), sheet->trustOnceButton());
        press(sheet, Qt::Key_Tab);
    }
    // Moving the focus must not count as an answer.
    EXPECT_TRUE(answers.ran.isEmpty());
    // Space presses whatever has the focus now, which may be Cancel or no button. Both outcomes
    // are accepted below, and value(0) is an empty string if nothing ran.
    press(sheet, Qt::Key_Space);
    EXPECT_NE(answers.ran.value(0), "always");
    EXPECT_NE(answers.ran.value(0), "once");
    // Space may already have cancelled and closed the sheet, so it is closed here only if it is
    // still open.
    if (sheet->isVisible()) sheet->cancelButton()->click();

    // An answer is given once, however the sheet ends afterwards.
    Answers once;
    TrustSheet* twice = once.make(sshChallenge(false));
    present(twice);
    QPushButton* trust = twice->trustButton();
    trust->click();
    // On its own, reject() would report a cancel. After the trust click it must add nothing, so
    // the list keeps its single entry.
    twice->reject();
    EXPECT_EQ(once.ran, QStringList{"always"});
}

}  // namespace trust_sheet_test
