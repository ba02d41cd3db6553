#pragma once

#include "widgets/ui/pickers/TagEditorSheet.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

class LiveQuery;
class ModelContext;
class NewTagChip;
class TagChipButton;

// Every tag of the library, oldest first, as chips that toggle their id in the selection, and
// last "New Tag…", which opens the tag editor and selects the tag it saves. The selection is
// the form's: set it with setSelected and hear changes through selectedChanged. Ids that name
// no tag show nothing and stay in the set.
class TagPicker : public QWidget {
    Q_OBJECT
public:
    explicit TagPicker(ModelContext* context, QWidget* parent = nullptr);

    QSet<QUuid> selected() const { return selected_; }
    void setSelected(const QSet<QUuid>& selected);

    // The chips in their order, "New Tag…" not included.
    QList<TagChipButton*> chips() const;
    NewTagChip* newTagChip() const { return newTag_; }
    bool isCreatingTag() const { return editor_ != nullptr; }
    // The editor while it is open.
    TagEditorSheet* editor() const { return editor_; }

Q_SIGNALS:
    void selectedChanged(const QSet<QUuid>& selected);

private:
    void rebuild();
    void refreshChips();
    void toggle(const QUuid& id);
    void openEditor();

    ModelContext* context_;
    LiveQuery* tags_;
    QWidget* flow_;
    QList<TagChipButton*> chips_;
    NewTagChip* newTag_ = nullptr;
    QSet<QUuid> selected_;
    QPointer<TagEditorSheet> editor_;
};
