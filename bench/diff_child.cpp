// The child diff_vs_gnu times as a whole process beside `diff -U3`: only the diff model and Qt
// Core, so its start is what the diff needs and nothing the benchmark itself links.
//   diff_child make A B    the unified patch of the two files on standard output
//   diff_child align A B   the aligned rows of the two files' bytes: "removed added"
// Like diff, it leaves the freeing of its result to the end of the process.
#include "compare/diff/DiffModel.h"
#include "compare/diff/UnifiedPatch.h"

#include "common/SafeFile.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

[[noreturn]] void quickExit(int code) {
    std::fflush(stdout);
    ::_exit(code);
}

// Through the app's one safe reader, as the app reads a file.
QByteArray readFile(const char* path) {
    return SafeFile::read(QString::fromLocal8Bit(path), -1, SafeFile::Links::follow).bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const char* const mode = argv[1];
    if (std::strcmp(mode, "make") == 0) {
        const QString patch = UnifiedPatch::make("a", QString("b"), QString::fromLocal8Bit(argv[2]),
                                                 QString::fromLocal8Bit(argv[3]), false);
        const QByteArray bytes = patch.toUtf8();
        quickExit(std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size()) ? 0 : 1);
    }
    if (std::strcmp(mode, "align") == 0) {
        const QList<AlignedRow> rows = alignedRowsOfBytes(readFile(argv[2]), readFile(argv[3]));
        long removed = 0, added = 0;
        for (const AlignedRow& row : rows) {
            removed += row.kind == RowKind::Delete || row.kind == RowKind::Replace;
            added += row.kind == RowKind::Insert || row.kind == RowKind::Replace;
        }
        std::printf("%ld %ld\n", removed, added);
        quickExit(0);
    }
    return 2;
}
