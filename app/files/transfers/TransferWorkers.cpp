/*
 * Creates each of the two transfer pools on first use and hands out that same instance afterwards;
 * nothing here deletes them, so exit doesn't wait in their destructors.
 */
#include "files/transfers/TransferWorkers.h"

namespace {

QThreadPool* makePool(const char* name, int threads) {
    auto* p = new QThreadPool;
    p->setObjectName(QString::fromLatin1(name));
    p->setMaxThreadCount(threads);
    return p;
}

}  // namespace

namespace TransferWorkers {

QThreadPool& pool() {
    static QThreadPool* p = makePool("orvel.transfer-workers", 16);
    return *p;
}

QThreadPool& counting() {
    static QThreadPool* p = makePool("orvel.transfer-counting", 2);
    return *p;
}

}  // namespace TransferWorkers
