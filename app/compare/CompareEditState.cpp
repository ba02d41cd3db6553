#include "compare/CompareEditState.h"

#include "compare/ScratchFolder.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>

CompareEditState::CompareEditState(QObject* parent) : QObject(parent) {}

void CompareEditState::setWindow(QObject* window) {
    m_window = window;
    markWindow(m_unsaved.has_value());
}

void CompareEditState::markWindow(bool edited) {
    // The property is QWidget's; a model cannot name the widget itself.
    if (m_window) m_window->setProperty("windowModified", edited);
}

void CompareEditState::setUnsaved(const std::optional<QString>& unsaved, std::function<bool()> save,
                                  std::function<void()> discard) {
    m_unsaved = unsaved;
    m_save = std::move(save);
    m_discard = std::move(discard);
    markWindow(m_unsaved.has_value());
    Q_EMIT unsavedChanged();
}

void CompareEditState::clearUnsaved() { setUnsaved(std::nullopt, {}, {}); }

CompareEditState::Question CompareEditState::question(const QString& unsaved, const QString& phrase) {
    return {QStringLiteral("Save the changes in ") + unsaved + QStringLiteral(" before ") + phrase + QLatin1Char('?'),
            QStringLiteral("Changes you copied across are only in this window until you save them."),
            {QStringLiteral("Save"), QStringLiteral("Cancel"), QStringLiteral("Don't Save")}};
}

void CompareEditState::proceed(const QString& phrase, std::function<void()> action) {
    if (!m_unsaved) {
        if (action) action();
        return;
    }
    // Without anyone to ask, nothing unsaved is dropped.
    if (!m_presenter) return;
    QPointer<CompareEditState> self(this);
    m_presenter(question(*m_unsaved, phrase), [self, action = std::move(action)](Answer answer) {
        if (!self) return;
        switch (answer) {
        case Answer::Cancel:
            return;
        case Answer::Save:
            if (self->m_save) {
                // The save action may replace the record; hold it for the call.
                const auto save = self->m_save;
                if (!save() || !self) return;
            }
            break;
        case Answer::DontSave:
            if (self->m_discard) {
                const auto discard = self->m_discard;
                discard();
                if (!self) return;
            }
            break;
        }
        self->clearUnsaved();
        if (action) action();
    });
}

bool CompareEditState::save() {
    if (!m_save) return true;
    // The save action may replace the record; hold it for the call.
    const auto action = m_save;
    return action();
}

namespace {

QString lastComponent(const QString& text) {
    const QString trimmed = text.endsWith(QLatin1Char('/')) && text.size() > 1 ? text.chopped(1) : text;
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

}  // namespace

QString compareWindowTitle(const CompareSession& session) {
    if (session.label && !session.label->isEmpty()) return *session.label;
    const QString a = lastComponent(session.leftDisplay.value_or(session.left));
    const QString b = lastComponent(session.rightDisplay.value_or(session.right));
    return a + QStringLiteral(" \u2194 ") + b;
}

namespace CompareClipboard {

std::optional<QString> readText(const NoTextAlert& alert) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) {
        if (alert) alert(QString::fromLatin1(noTextTitle), QString::fromLatin1(noTextMessage));
        return std::nullopt;
    }
    return data->text();
}

QString fileName(const std::optional<QString>& extensionFrom) {
    const QString extension = extensionFrom ? QFileInfo(*extensionFrom).suffix() : QString();
    return extension.isEmpty() ? QStringLiteral("Clipboard") : QStringLiteral("Clipboard.") + extension;
}

std::optional<File> makeFile(const std::optional<QString>& extensionFrom, const NoTextAlert& alert) {
    const auto text = readText(alert);
    if (!text) return std::nullopt;
    const auto file = CompareEngine::writeTemporaryText(*text, fileName(extensionFrom));
    if (!file) return std::nullopt;
    return File{*file, QFileInfo(*file).absolutePath()};
}

}  // namespace CompareClipboard

#include "moc_CompareEditState.cpp"
