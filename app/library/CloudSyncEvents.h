#pragma once

#include <QDateTime>
#include <QObject>

#include <optional>

// One event of the library store's cloud mirror: a set-up, an import or an export, finished
// once it has an end date.
struct CloudSyncEvent {
    enum class Type { setup = 0, import = 1, export_ = 2 };
    Type type = Type::setup;
    std::optional<QDateTime> endDate;
    bool succeeded = false;
};

// Where the mirror's events arrive, on the GUI thread. This system never mirrors the library,
// so nothing in the product publishes here; the merge's observer listens all the same.
class CloudSyncEvents : public QObject {
    Q_OBJECT

public:
    static CloudSyncEvents& shared();

    void publish(const CloudSyncEvent& event) { Q_EMIT eventChanged(event); }

Q_SIGNALS:
    void eventChanged(const CloudSyncEvent& event);

private:
    CloudSyncEvents() = default;
};
