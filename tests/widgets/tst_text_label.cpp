// The labels that remember their sizes: after every change that shapes their text they answer what
// a label made afresh the same way answers, at each width and again when asked twice.

#include "widget_support.h"

#include "widgets/ui/TextLabel.h"
#include "widgets/ui/UiStyle.h"

#include <QLabel>
#include <QPixmap>
#include "support/QtestEntry.h"

#include <functional>
#include <utility>

namespace tst_text_label {

// The tests put a label that remembers its sizes beside a reference that cannot be stale: a QLabel
// given the same calls, or an ElidedLabel built on the spot. No expected size is written down, so
// the results hold for whatever font the platform provides.
class TestTextLabel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answersAsAPlainLabelAfterEveryChange() {
        const QString words = QStringLiteral("Terminals, tunnels and deploy commands. Reused by SFTP and databases.");
        struct Change {
            const char* label;
            std::function<void(QLabel&)> apply;
        };
        // The changes pile up: each is applied on top of all earlier ones, so their order matters.
        // Wrapping comes first so that the width affects the height from then on. The third entry
        // swaps blanks for newlines, which keeps the length equal, so a memory that noticed only
        // the length would answer with the old height.
        const Change changes[] = {
            {"wrapping", [](QLabel& l) { l.setWordWrap(true); }},
            {"longer text", [&](QLabel& l) { l.setText(words + QLatin1Char(' ') + words); }},
            {"text of the same length",
             [&](QLabel& l) { l.setText(QString(words + QLatin1Char(' ') + words).replace(QLatin1Char(' '), '\n')); }},
            {"larger font",
             [](QLabel& l) {
                 QFont f = l.font();
                 f.setPointSizeF(f.pointSizeF() * 2);
                 l.setFont(f);
             }},
            {"bold font",
             [](QLabel& l) {
                 QFont f = l.font();
                 f.setBold(true);
                 l.setFont(f);
             }},
            {"contents margins", [](QLabel& l) { l.setContentsMargins(16, 3, 16, 9); }},
            {"indent", [](QLabel& l) { l.setIndent(30); }},
            {"margin", [](QLabel& l) { l.setMargin(7); }},
            {"frame",
             [](QLabel& l) {
                 l.setFrameStyle(QFrame::Box | QFrame::Plain);
                 l.setLineWidth(5);
             }},
            {"alignment", [](QLabel& l) { l.setAlignment(Qt::AlignCenter); }},
            {"rich text",
             [&](QLabel& l) {
                 l.setTextFormat(Qt::RichText);
                 l.setText(QStringLiteral("<h1>") + words + QStringLiteral("</h1>"));
             }},
            {"plain text again",
             [&](QLabel& l) {
                 // The text goes back to the short words, but the font, margins, indent, frame and
                 // alignment set earlier stay in force.
                 l.setTextFormat(Qt::PlainText);
                 l.setText(words);
             }},
            {"no wrapping", [](QLabel& l) { l.setWordWrap(false); }},
        };
        TextLabel remembering(words);
        QLabel plain(words);
        // 90, 30 and 160 occur twice, and in another order the second time, so the later questions
        // can be answered from memory and must still match.
        const int widths[] = {30, 90, 160, 420, 90, 30, 160};
        for (const Change& change : changes) {
            change.apply(remembering);
            change.apply(plain);
            for (int width : widths) {
                const int remembered = remembering.heightForWidth(width), measured = plain.heightForWidth(width);
                QVERIFY2(remembered == measured, qPrintable(QStringLiteral("after %1, at width %2: %3, not %4")
                                                                .arg(QLatin1String(change.label))
                                                                .arg(width)
                                                                .arg(remembered)
                                                                .arg(measured)));
            }
        }
    }

    // More widths than it keeps: the oldest are measured again, never answered wrongly.
    void manyWidthsStayRight() {
        TextLabel remembering(QStringLiteral("Stage by file or by hunk, commit, switch branches, pull and push."));
        QLabel plain(remembering.text());
        remembering.setWordWrap(true);
        plain.setWordWrap(true);
        // The widths run 20, 33 and so on up to 397, thirty in all. By the time a round returns to
        // 20, twenty-nine others have been asked for in between.
        for (int round = 0; round < 3; ++round)
            for (int width = 20; width < 400; width += 13)
                QCOMPARE_EQ(remembering.heightForWidth(width), plain.heightForWidth(width));
    }

    // A picture has no text to measure: it answers as a plain label.
    void aPictureAnswersAsAPlainLabel() {
        QPixmap picture(40, 30);
        // A new QPixmap has undefined content until it is filled.
        picture.fill(Qt::red);
        TextLabel remembering;
        QLabel plain;
        remembering.setPixmap(picture);
        plain.setPixmap(picture);
        // One width below the picture's own 40, one equal to it and one above.
        for (int width : {10, 40, 200}) QCOMPARE_EQ(remembering.heightForWidth(width), plain.heightForWidth(width));
    }

    void anElidedLabelMeasuresAnewAfterEveryChange() {
        // Its font is its own or its parent's: the fresh label is made under a parent with the
        // same font, with the same text.
        QWidget parent;
        auto* label = new ElidedLabel(QStringLiteral("db"), parent.font(), Qt::black, 1, &parent);
        // Builds the reference from the label's current text and font. The fresh label is a child
        // of a local widget and dies with it on return, so the sizes are handed back and not the
        // label.
        const auto fresh = [&] {
            QWidget other;
            other.setFont(parent.font());
            auto* made = new ElidedLabel(label->text(), label->font(), Qt::black, 1, &other);
            return std::make_pair(made->sizeHint(), made->minimumSizeHint());
        };
        struct Change {
            const char* label;
            std::function<void()> apply;
        };
        const Change changes[] = {
            {"longer text", [&] { label->setText(QStringLiteral("orders.example.internal:5432")); }},
            {"own larger font",
             [&] {
                 QFont f = label->font();
                 f.setPointSizeF(f.pointSizeF() * 2);
                 label->setFont(f);
             }},
            {"own font given back, the parent's bold",
             [&] {
                 // The label gives up its own font before the parent's changes. While it still
                 // counted as having a font set, the parent's bold would not fully reach it. Its
                 // measurements must then follow a font change that was never made on the label
                 // itself.
                 label->setFont(QFont());
                 label->setAttribute(Qt::WA_SetFont, false);
                 QFont f = parent.font();
                 f.setBold(true);
                 f.setPointSizeF(f.pointSizeF() * 1.5);
                 parent.setFont(f);
             }},
            {"shorter text", [&] { label->setText(QStringLiteral("a")); }},
        };
        for (const Change& change : changes) {
            (void)label->sizeHint();  // measured before the change
            change.apply();
            // Taken after the change, so the reference has the new text and font.
            const auto expected = fresh();
            // The first pass may measure and the second may answer from memory; both have to agree
            // with the fresh label.
            for (int asked = 0; asked < 2; ++asked) {
                QVERIFY2(label->sizeHint() == expected.first, change.label);
                QVERIFY2(label->minimumSizeHint() == expected.second, change.label);
            }
        }
    }
};

ORVEL_QTEST_ENTRY(widgets_text_label) {
    TestTextLabel test;
    return widgettest::runWidgetTest(&test, argc, argv);
}

}  // namespace tst_text_label

#include "tst_text_label.moc"
