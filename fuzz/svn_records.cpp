// svn's info, status (against the element tree's reading) and log readers and the repository
// roots of an info of several targets, on any output the tool might write; the first byte picks
// the reader.
#include "FuzzInput.h"
#include "SVNStatusByTree.h"
#include "scm/SVNRecords.h"

#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzinput::Input in{data, size};
    const std::uint8_t choice = in.choice();
    const QByteArray bytes = in.bytes();
    switch (choice % 4) {
    case 0:
        if (const auto info = SVNInfo::parse(bytes)) FUZZ_CHECK(*info == *SVNInfo::parse(bytes));
        break;
    case 1: {
        // The streaming reader reads as the element tree does.
        const auto list = SVNStatusEntry::parse(bytes);
        FUZZ_CHECK(list == svn_status_by_tree::parse(bytes));
        if (list) {
            QSet<QString> paths;
            for (const SVNStatusEntry& e : *list) {
                // Each path once, and only entries with something to show.
                FUZZ_CHECK(!paths.contains(e.id()));
                paths.insert(e.id());
                FUZZ_CHECK(e.item != u"ignored" && e.item != u"external");
                FUZZ_CHECK(e.letter() != u'C' || !e.isCommittable());
                FUZZ_CHECK(!e.label().isEmpty());
            }
        }
        break;
    }
    case 3:
        if (const auto roots = SVNInfo::repositoryRoots(bytes)) {
            const auto info = SVNInfo::parse(bytes);
            FUZZ_CHECK(!info || (!roots->isEmpty() && roots->first() == info->repositoryRoot));
        }
        break;
    default:
        if (const auto log = SVNLogEntry::parse(bytes))
            for (const SVNLogEntry& e : *log) {
                FUZZ_CHECK(e.message == e.message.trimmed());
                FUZZ_CHECK(!e.subject().isEmpty());
                for (const SVNChangedPath& p : e.paths) FUZZ_CHECK(p.id() == QString(p.action) + p.path);
            }
        break;
    }
    return 0;
}
