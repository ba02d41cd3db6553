// The file-name order every file list shares: the cases that decide it, under English rules and
// under the C locale, and the two ways of ordering ties.
#include "common/text/FileNameOrder.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QStringList>

#include <algorithm>

namespace file_name_order_test {

using Ties = FileNameOrder::Ties;

int sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

// Composed and decomposed "é": the same text in different bytes.
const QString composed = QString::fromUtf8("caf\xC3\xA9");
const QString decomposed = QString::fromUtf8("cafe\xCC\x81");

class Order : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        saved = QLocale();
        QLocale::setDefault(QLocale(QString::fromLatin1(GetParam())));
    }
    void TearDown() override { QLocale::setDefault(saved); }
    QLocale saved;
};

TEST_P(Order, CaseDigitsAccentsAndTies) {
    struct Case {
        QString a, b;
        int kept;    // sign of the comparison, ties kept
        int byText;  // sign with ties decided by the text
    };
    const QList<Case> cases = {
        {"file2", "file10", -1, -1},  // digit runs by value
        {"a9", "a10", -1, -1},
        {"img12b", "img12a", 1, 1},  // after an equal run, the rest decides
        {"alpha", "Beta", -1, -1},   // case does not decide
        {"Alpha", "beta", -1, -1},
        {"Readme", "readme", 0, -1},  // equal but for case: a tie
        {"readme", "Readme", 0, 1},
        {"e", QString::fromUtf8("\xC3\xA9"), -1, -1},  // accents count
        {QString::fromUtf8("\xC3\xA9"), "f", -1, -1},
        {composed, decomposed, 0, 1},  // the same text in other bytes: a tie
        {decomposed, composed, 0, -1},
        {"same", "same", 0, 0},
        {"", "a", -1, -1},
    };
    const FileNameOrder kept;
    const FileNameOrder byText(Ties::byText);
    for (const Case& c : cases) {
        EXPECT_EQ(sign(kept.compare(c.a, c.b)), c.kept) << c.a.toStdString() << " / " << c.b.toStdString();
        EXPECT_EQ(sign(byText.compare(c.a, c.b)), c.byText) << c.a.toStdString() << " / " << c.b.toStdString();
        EXPECT_EQ(kept(c.a, c.b), c.kept < 0);
        EXPECT_EQ(byText(c.a, c.b), c.byText < 0);
    }
}

TEST_P(Order, TiesByTextGiveOneTotalOrderWhateverTheInputOrder) {
    QStringList names{"b", "A", "a10", "a9", "a", "B", composed, decomposed, "Caf", "x2", "X2", "x02"};
    const FileNameOrder byText(Ties::byText);
    // Never equal unless the same text, and antisymmetric.
    for (const QString& a : names)
        for (const QString& b : names) {
            EXPECT_EQ(byText.compare(a, b) == 0, a == b) << a.toStdString() << " / " << b.toStdString();
            EXPECT_EQ(sign(byText.compare(a, b)), -sign(byText.compare(b, a)));
        }
    std::sort(names.begin(), names.end());
    QStringList first;
    do {
        QStringList sorted = names;
        std::sort(sorted.begin(), sorted.end(), byText);
        if (first.isEmpty()) first = sorted;
        ASSERT_EQ(sorted, first);
    } while (std::next_permutation(names.begin() + 6, names.end()));
    EXPECT_LT(first.indexOf("a9"), first.indexOf("a10"));
    EXPECT_LT(first.indexOf("A"), first.indexOf("a"));
    EXPECT_LT(first.indexOf(decomposed), first.indexOf(composed));
}

TEST_P(Order, TiesKeptStayInTheGivenOrderOfAStableSort) {
    struct Named {
        QString name;
        int given;
    };
    const QList<QList<Named>> inputs = {
        {{"x", 0}, {"X", 1}, {"x", 2}, {"a", 3}},
        {{"X", 0}, {"x", 1}, {"a", 2}, {"x", 3}},
        {{composed, 0}, {decomposed, 1}, {"Caf", 2}},
        {{decomposed, 0}, {composed, 1}, {"Caf", 2}},
    };
    const FileNameOrder kept;
    for (QList<Named> input : inputs) {
        std::stable_sort(input.begin(), input.end(),
                         [&](const Named& a, const Named& b) { return kept(a.name, b.name); });
        for (qsizetype i = 1; i < input.size(); ++i)
            if (kept.compare(input[i - 1].name, input[i].name) == 0)
                EXPECT_LT(input[i - 1].given, input[i].given);
            else
                EXPECT_LT(kept.compare(input[i - 1].name, input[i].name), 0);
    }
}

// English rules, and the C locale, which borrows them (it would compare code points alone).
INSTANTIATE_TEST_SUITE_P(Locales, Order, ::testing::Values("en_US", "C"));

TEST(FileNameOrder, TheCollatorIsTheOrdersOwn) {
    const QLocale saved;
    QLocale::setDefault(QLocale::c());
    EXPECT_LT(fileNameCollator().compare("file9", "file10"), 0);
    EXPECT_EQ(fileNameCollator().compare("ABC", "abc"), 0);
    QLocale::setDefault(QLocale(QLocale::Swedish, QLocale::Sweden));
    // Swedish puts "ä" after "z"; English beside "a".
    EXPECT_GT(FileNameOrder().compare(QString::fromUtf8("\xC3\xA4"), "z"), 0);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_LT(FileNameOrder().compare(QString::fromUtf8("\xC3\xA4"), "z"), 0);
    QLocale::setDefault(saved);
}

}  // namespace file_name_order_test
