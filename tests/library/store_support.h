#pragma once

#include "library/OrvelStore.h"
#include "library/store/EntityDescription.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace storetest {

// The whole schema of the library store, assembled from the three areas' registrations the
// way the application does it at start-up.
Schema fullSchema();

// Opens a store file (or memory when path is empty); fails the test on an error.
std::unique_ptr<ModelContainer> open(const QString& path = QString(), int busyTimeoutMs = 2000);

// Every object of every entity with its stored values and the ids it links to (sorted), one
// line per property, so two libraries compare as text.
QString dump(ModelContext* context);

// Runs a deletion and turns the event loop until its keychain items were dealt with (the
// outcome comes back by a queued call); the save's error instead when it failed. allRemoved
// gets the outcome.
std::optional<StoreError> settled(const std::function<std::optional<StoreError>(OrvelStore::SecretsDeleted)>& deletion,
                                  bool* allRemoved = nullptr);

// Runs SQL on the file through a connection of our own, outside the store.
void runSql(const QString& path, const QString& sql);

// A fresh file path in the test's folder.
QString tempStorePath(const QString& name);

}  // namespace storetest
