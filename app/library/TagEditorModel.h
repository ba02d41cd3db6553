#pragma once

#include "library/records/Tag.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

class ModelContext;

// The state of the tag editor: a new tag (no tag given) or a change of one, its name and its
// colour (a palette index, or a custom colour while usesCustomColor). Nothing reaches the tag
// before save().
class TagEditorModel : public QObject {
    Q_OBJECT
public:
    TagEditorModel(ModelContext* context, Tag* tag = nullptr, QObject* parent = nullptr);

    Tag* tag() const { return tag_; }
    bool isNew() const { return !editing_; }
    QString title() const;
    QString confirmTitle() const;

    QString name() const { return name_; }
    void setName(const QString& name);
    qint64 colorIndex() const { return colorIndex_; }
    void setColorIndex(qint64 index);
    QColor customColor() const { return customColor_; }
    void setCustomColor(const QColor& color);
    bool usesCustomColor() const { return usesCustomColor_; }
    void setUsesCustomColor(bool uses);

    // Spaces and tabs removed at both ends; line breaks stay.
    static QString trimmed(const QString& name);
    QString trimmedName() const { return trimmed(name_); }
    bool canSave() const { return !trimmedName().isEmpty(); }
    // The custom colour while it is used, else the palette colour of the index.
    QColor currentColor() const;
    // The custom colour before any is chosen: the system orange.
    static QColor defaultCustomColor();

    // Takes the tag's name and colour, or for a new tag the next palette colour.
    void load();
    // Writes the name and colour and saves. The saved tag; none when the name is blank or the
    // save failed, which errorMessage() then describes, the store rolled back.
    Tag* save();
    QString errorMessage() const { return error_; }

Q_SIGNALS:
    void nameChanged();
    void colorChanged();
    void errorChanged();

private:
    void setError(const QString& error);

    ModelContext* context_;
    QPointer<Tag> tag_;
    bool editing_;
    QString name_;
    qint64 colorIndex_ = 0;
    QColor customColor_;
    bool usesCustomColor_ = false;
    QString error_;
};
