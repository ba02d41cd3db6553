/*
 * Builds the pool that svn runs share on first use and never deletes it.
 */
#include "scm/SVNRuns.h"

QThreadPool& SVNRuns::pool() {
    static QThreadPool* runs = [] {
        auto* made = new QThreadPool;
        made->setObjectName(QStringLiteral("com.varnholt.orvel.svn-runs"));
        made->setMaxThreadCount(maxConcurrent);
        return made;
    }();
    return *runs;
}
