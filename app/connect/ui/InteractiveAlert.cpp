#include "connect/ui/InteractiveAlert.h"

#include "connect/ui/ModalTimeout.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace {

constexpr int interactiveRowHeight = 46;
constexpr int interactiveWidth = 320;
// Past these the questions and the server's texts scroll: the alert and its buttons stay on screen.
constexpr int interactiveRowsHeight = 6 * interactiveRowHeight;
constexpr int interactiveInformativeHeight = 160;
// A run this long without a place to break gets one (a zero-width space), so that text wraps
// inside the alert's width instead of widening it.
constexpr int interactiveLongestRun = 32;

QString interactiveWrappable(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / interactiveLongestRun);
    int run = 0;
    for (const QChar c : text) {
        run = (c.isSpace() || c == QChar(0x200b)) ? 0 : run + 1;
        if (run > interactiveLongestRun && !c.isLowSurrogate()) {
            out += QChar(0x200b);
            run = 1;
        }
        out += c;
    }
    return out;
}

// The questions' height at the given width: each row a label of one or more lines and a field.
int interactiveRowsLayout(const QList<QLabel*>& labels, const QList<QLineEdit*>& fields, int width) {
    int top = 0;
    for (int i = 0; i < labels.size(); ++i) {
        const int labelHeight = std::max(18, labels[i]->heightForWidth(width));
        labels[i]->setGeometry(0, top + 4, width, labelHeight);
        fields[i]->setGeometry(0, top + labelHeight + 4, width, 24);
        top += labelHeight + 28;
    }
    return top;
}

}  // namespace

InteractiveAlert::InteractiveAlert(const InteractiveAuthRequest& request, QWidget* parent)
    : SignInAlertFrame(InteractiveAuth::alertMessage(request), InteractiveAuth::alertInformative(request),
                       QStringLiteral("Continue"), QSize(interactiveWidth, 0), parent) {
    // The server's texts wrap at the alert's width and scroll past a few lines.
    QLabel* informative = informativeLabel();
    informative->setText(interactiveWrappable(informative->text()));
    auto* informativeScroll = new QScrollArea(this);
    informativeScroll->setFrameShape(QFrame::NoFrame);
    informativeScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout()->replaceWidget(informative, informativeScroll);
    const int informativeHeight = informative->heightForWidth(interactiveWidth);
    const bool informativeScrolls = informativeHeight > interactiveInformativeHeight;
    const int informativeWidth =
        interactiveWidth - (informativeScrolls ? informativeScroll->verticalScrollBar()->sizeHint().width() : 0);
    informative->setFixedSize(informativeWidth, informative->heightForWidth(informativeWidth));
    informativeScroll->setWidget(informative);
    informativeScroll->setFixedSize(interactiveWidth, std::min(informativeHeight, interactiveInformativeHeight));

    auto* rowsScroll = new QScrollArea(accessory());
    rowsScroll->setFrameShape(QFrame::NoFrame);
    rowsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rows = new QWidget;
    for (int i = 0; i < request.prompts.size(); ++i) {
        auto* label = new QLabel(interactiveWrappable(InteractiveAuth::promptLabel(request.prompts.at(i))), rows);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        QFont font = label->font();
        font.setPixelSize(12);
        label->setFont(font);
        labels_.append(label);
        auto* field = new QLineEdit(rows);
        if (!request.prompts.at(i).echo) {
            field->setEchoMode(QLineEdit::Password);
            field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        }
        if (!fields_.isEmpty()) setTabOrder(fields_.last(), field);
        fields_.append(field);
    }
    int rowsHeight = interactiveRowsLayout(labels_, fields_, interactiveWidth);
    int rowsWidth = interactiveWidth;
    if (rowsHeight > interactiveRowsHeight) {
        rowsWidth -= rowsScroll->verticalScrollBar()->sizeHint().width();
        rowsHeight = interactiveRowsLayout(labels_, fields_, rowsWidth);
    }
    rows->setFixedSize(rowsWidth, rowsHeight);
    rowsScroll->setWidget(rows);
    const int shown = std::min(rowsHeight, interactiveRowsHeight);
    accessory()->setFixedSize(interactiveWidth, shown);
    rowsScroll->setGeometry(0, 0, interactiveWidth, shown);
    if (!fields_.isEmpty()) fields_.first()->setFocus();
}

QStringList InteractiveAlert::answers() const {
    QStringList texts;
    for (const QLineEdit* field : fields_) texts << field->text();
    return texts;
}

InteractiveAlertPresenter& InteractiveAlertPresenter::shared() {
    static InteractiveAlertPresenter presenter;
    return presenter;
}

InteractiveAuthAnswer InteractiveAlertPresenter::presentAlert(const InteractiveAuthRequest& request,
                                                              std::chrono::milliseconds limit) {
    QWidget* parent = QApplication::activeWindow();
    // The alert may be destroyed with its parent while its loop runs; then it counts as cancelled.
    QPointer<InteractiveAlert> alert = new InteractiveAlert(request, parent);
    scheduleModalStop(alert, limit);
    const int response = alert->exec();
    if (!alert) return InteractiveAuthAnswer::cancel();
    const InteractiveAuthAnswer answer = InteractiveAuth::answerOfAlert(response, alert->answers());
    delete alert.data();
    return answer;
}

#include "moc_InteractiveAlert.cpp"
