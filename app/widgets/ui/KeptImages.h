#pragma once

#include <QCache>
#include <QImage>

// Images drawn or decoded once and kept by key, within a budget in KiB (an image larger than the
// whole budget is made and handed out, not kept). For the GUI thread.
template <typename Key>
class KeptImages {
public:
    explicit KeptImages(qsizetype budgetKiB) : cache_(budgetKiB) {}

    template <typename Make>
    QImage get(const Key& key, Make make) {
        if (const QImage* kept = cache_.object(key)) return *kept;
        const QImage made = make();
        cache_.insert(key, new QImage(made), qMax<qsizetype>(1, made.sizeInBytes() / 1024));
        return made;
    }

private:
    QCache<Key, QImage> cache_;
};
