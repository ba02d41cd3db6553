/*
 * Holds the form state for creating or editing one tag. load() fills the fields from the tag, or
 * picks a starting colour for a new one; the setters signal only real changes; save() writes the
 * fields back through the context. A save that was attempted and failed leaves its reason in the
 * error text and returns null.
 */
#include "library/TagEditorModel.h"

#include "library/records/ColorText.h"
#include "library/OrvelStore.h"
#include "library/records/Tag.h"
#include "library/store/ModelContext.h"

// editing_ is recorded apart from the pointer, so save() reports a tag that has gone as deleted
// instead of creating a new one.
TagEditorModel::TagEditorModel(ModelContext* context, Tag* tag, QObject* parent)
    : QObject(parent), context_(context), tag_(tag), editing_(tag != nullptr), customColor_(defaultCustomColor()) {}

QString TagEditorModel::title() const { return editing_ ? QStringLiteral("Edit Tag") : QStringLiteral("New Tag"); }

QString TagEditorModel::confirmTitle() const { return editing_ ? QStringLiteral("Save") : QStringLiteral("Create"); }

void TagEditorModel::setName(const QString& name) {
    if (name == name_) return;
    name_ = name;
    Q_EMIT nameChanged();
}

void TagEditorModel::setColorIndex(qint64 index) {
    if (index == colorIndex_) return;
    colorIndex_ = index;
    Q_EMIT colorChanged();
}

void TagEditorModel::setCustomColor(const QColor& color) {
    if (color == customColor_) return;
    customColor_ = color;
    Q_EMIT colorChanged();
}

void TagEditorModel::setUsesCustomColor(bool uses) {
    if (uses == usesCustomColor_) return;
    usesCustomColor_ = uses;
    Q_EMIT colorChanged();
}

// Strips only spaces and tabs, as tagNamed does; other whitespace stays. For a space, a tab,
// "Work" and a space, begin stops at 2 and end at 6, leaving four characters. An all-blank name
// becomes empty.
QString TagEditorModel::trimmed(const QString& name) {
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype begin = 0, end = name.size();
    while (begin < end && blank(name.at(begin))) ++begin;
    while (end > begin && blank(name.at(end - 1))) --end;
    return name.mid(begin, end - begin);
}

QColor TagEditorModel::currentColor() const {
    return usesCustomColor_ ? customColor_ : workspacePaletteColor(colorIndex_);
}

QColor TagEditorModel::defaultCustomColor() { return QColor(255, 149, 0); }

void TagEditorModel::load() {
    if (editing_) {
        if (!tag_) return;
        setName(tag_->name());
        setColorIndex(tag_->colorIndex());
        const QString hex = tag_->colorHex();
        // An empty or unreadable colour text leaves both custom colour fields as they were.
        if (const auto color = hex.isEmpty() ? std::nullopt : colorFromHex(hex)) {
            setCustomColor(*color);
            setUsesCustomColor(true);
        }
        return;
    }
    // fetch() cannot fail on the context; an absent context counts as no tags.
    const qsizetype count = context_ ? context_->count<Tag>() : 0;
    // The remainder keeps the index within 0 to 9: with 12 tags the new one starts at 2.
    setColorIndex(qint64(count % 10));
}

void TagEditorModel::setError(const QString& error) {
    if (error == error_) return;
    error_ = error;
    Q_EMIT errorChanged();
}

static QString couldNotSave(const QString& reason) { return QStringLiteral("The tag could not be saved: ") + reason; }

Tag* TagEditorModel::save() {
    const QString name = trimmedName();
    // Returns null without touching the error text, unlike the failures below.
    if (name.isEmpty() || !context_) return nullptr;
    Tag* target = nullptr;
    if (editing_) {
        target = tag_;
        if (!target || target->isDeleted()) {
            setError(couldNotSave(QStringLiteral("the tag was deleted")));
            return nullptr;
        }
    } else {
        // This may answer an existing tag whose name differs only in case; the form's name and
        // colours are then written onto that tag.
        const auto found = OrvelStore::tagNamed(name, context_);
        if (found.error) {
            setError(couldNotSave(found.error->description()));
            return nullptr;
        }
        target = found.value;
    }
    // An empty text marks a palette colour, which is how load() tells the two apart. The index is
    // stored either way.
    const QString hex = usesCustomColor_ ? hexFromColor(customColor_) : QString();
    // Saved on its own and rolled back alone when the save fails; changes the context held
    // before are saved first.
    const auto error = context_->saveChange([&] {
        target->setName(name);
        target->setColorIndex(colorIndex_);
        target->setColorHex(hex);
    });
    if (error) {
        setError(couldNotSave(error->description()));
        return nullptr;
    }
    setError(QString());
    return target;
}

#include "moc_TagEditorModel.cpp"
