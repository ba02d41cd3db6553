#pragma once

// Texts compared under canonical equivalence become small integer ids, so the edit-script
// search compares ints. Used by the aligner, the word spans and the patch writer.
#include <QHash>
#include <QString>

// The NFC form; a text already in it (every ASCII text) comes back shared, not copied.
QString canonicalText(const QString& text);

class TextIds {
public:
    // Equal ids for canonically equivalent texts.
    int idOf(const QString& text) {
        const QString canonical = canonicalText(text);
        const auto found = ids_.constFind(canonical);
        if (found != ids_.constEnd()) return *found;
        const int id = int(ids_.size());
        ids_.insert(canonical, id);
        return id;
    }

private:
    QHash<QString, int> ids_;
};
