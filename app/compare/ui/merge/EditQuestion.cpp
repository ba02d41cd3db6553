/*
 * Asks about unsaved edits without blocking and hands the answer to a callback, while the
 * clipboard alert blocks until it is closed. install connects the edit state to open, and the
 * clipboard helpers pass showNoTextAlert on as their way to report.
 */
#include "compare/ui/merge/EditQuestion.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <memory>

namespace EditQuestion {

QMessageBox* open(const CompareEditState::Question& question, QWidget* window,
                  std::function<void(CompareEditState::Answer)> done) {
    auto* box = new QMessageBox(window);
    box->setIcon(QMessageBox::Warning);
    box->setText(question.message);
    box->setInformativeText(question.informative);
    box->setTextFormat(Qt::PlainText);
    // The box deletes itself once closed, so the returned pointer must not be kept beyond that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // Buttons are known by position: first is Save, second Cancel, third DontSave. A fourth label
    // or later gets no button.
    const QMessageBox::ButtonRole roles[] = {QMessageBox::AcceptRole, QMessageBox::RejectRole,
                                             QMessageBox::DestructiveRole};
    QList<QPushButton*> buttons;
    for (qsizetype k = 0; k < question.buttons.size() && k < 3; ++k)
        buttons.append(box->addButton(question.buttons[k], roles[k]));
    if (!buttons.isEmpty()) box->setDefaultButton(buttons.first());
    if (buttons.size() > 1) box->setEscapeButton(buttons[1]);
    // Shared, because the lambda's own captures are const; it lets the callback run only once.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, answered, done = std::move(done)] {
        if (std::exchange(*answered, true)) return;
        const auto* clicked = box->clickedButton();
        // Stays Cancel for the second button and when no button was clicked.
        CompareEditState::Answer answer = CompareEditState::Answer::Cancel;
        if (!buttons.isEmpty() && clicked == buttons[0])
            answer = CompareEditState::Answer::Save;
        else if (buttons.size() > 2 && clicked == buttons[2])
            answer = CompareEditState::Answer::DontSave;
        if (done) done(answer);
    });
    box->open();
    return box;
}

void install(CompareEditState& state, QWidget* window) {
    state.setWindow(window);
    // The presenter can outlive the window; the pointer then turns null and the question opens
    // application-modal, without a parent.
    QPointer<QWidget> host(window);
    state.setPresenter(
        [host](const CompareEditState::Question& question, std::function<void(CompareEditState::Answer)> done) {
            open(question, host, std::move(done));
        });
}

void showNoTextAlert(const QString& title, const QString& message) {
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setText(title);
    box.setInformativeText(message);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    // exec returns only after the alert is closed, so the box can live on the stack.
    box.exec();
}

std::optional<QString> readClipboardText() { return CompareClipboard::readText(showNoTextAlert); }

std::optional<CompareClipboard::File> makeClipboardFile(const std::optional<QString>& extensionFrom) {
    return CompareClipboard::makeFile(extensionFrom, showNoTextAlert);
}

}  // namespace EditQuestion
