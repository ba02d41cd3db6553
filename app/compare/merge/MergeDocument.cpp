#include "compare/merge/MergeDocument.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace {

// Git's markers for one marker length.
struct Markers {
    QString open, base, separator, close;
    explicit Markers(int size)
        : open(size, QLatin1Char('<')),
          base(size, QLatin1Char('|')),
          separator(size, QLatin1Char('=')),
          close(size, QLatin1Char('>')) {}
};

enum class State : quint8 { Outside, Ours, Base, Theirs };

QStringView withoutCRs(QStringView line) {
    while (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    return line;
}

bool isMergeLabelSpace(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

MergeSideEnds::End endOf(const QByteArray& text) {
    qsizetype crs = 0;
    while (crs < text.size() && text[text.size() - 1 - crs] == '\r') ++crs;
    return {text.isEmpty() || text.endsWith('\n'), crs};
}

// The end of the side whose lines come last in the resolution; none when it is typed by hand
// or puts no lines there.
std::optional<MergeSideEnds::End> lastSideEnd(const MergeConflict& conflict, const MergeResolution& resolution,
                                              const MergeSideEnds& ends) {
    using K = MergeResolution::Kind;
    switch (resolution.kind) {
    case K::Ours:
        if (!conflict.ours.isEmpty()) return ends.ours;
        break;
    case K::Theirs:
        if (!conflict.theirs.isEmpty()) return ends.theirs;
        break;
    // The first side of the two keeps the line feed it is given, as git's union does.
    case K::OursThenTheirs:
        if (!conflict.theirs.isEmpty()) return ends.theirs;
        break;
    case K::TheirsThenOurs:
        if (!conflict.ours.isEmpty()) return ends.ours;
        break;
    case K::Base:
        if (conflict.base && !conflict.base->isEmpty()) return ends.base;
        break;
    case K::Edited:
        break;
    }
    return std::nullopt;
}

}  // namespace

MergeSideEnds MergeSideEnds::of(const QByteArray& ours, const QByteArray& base, const QByteArray& theirs) {
    return {endOf(ours), endOf(base), endOf(theirs)};
}

std::optional<QString> conflictMarkerLabel(const QString& line, const QString& marker) {
    QStringView rest(line);
    if (rest.endsWith(QLatin1Char('\r'))) rest.chop(1);
    if (!rest.startsWith(marker)) return std::nullopt;
    rest = rest.mid(marker.size());
    if (!rest.isEmpty() && rest.front() != QLatin1Char(' ')) return std::nullopt;
    qsizetype start = 0;
    qsizetype end = rest.size();
    while (start < end && isMergeLabelSpace(rest[start])) ++start;
    while (end > start && isMergeLabelSpace(rest[end - 1])) --end;
    return rest.mid(start, end - start).toString();
}

QStringList MergeConflict::lines(const MergeResolution& resolution) const {
    switch (resolution.kind) {
    case MergeResolution::Kind::Ours:
        return ours;
    case MergeResolution::Kind::Theirs:
        return theirs;
    case MergeResolution::Kind::OursThenTheirs:
        return ours + theirs;
    case MergeResolution::Kind::TheirsThenOurs:
        return theirs + ours;
    case MergeResolution::Kind::Base:
        return base.value_or(QStringList());
    case MergeResolution::Kind::Edited:
        return resolution.edited;
    }
    return {};
}

namespace {

bool isMarker(const QString& line, const QString& marker) { return conflictMarkerLabel(line, marker).has_value(); }

// Builds the document; a marker-like line where a marker may stand counts as one when `taken`
// says so, or always when there is no `taken`.
std::optional<MergeDocument> buildDocument(const QStringList& lines, const Markers& m, const std::vector<bool>* taken) {
    State state = State::Outside;
    MergeDocument document;
    QStringList pending;
    MergeConflict open;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const bool may = !taken || (*taken)[size_t(i)];
        switch (state) {
        case State::Outside:
            if (const auto label = may ? conflictMarkerLabel(line, m.open) : std::nullopt) {
                if (!pending.isEmpty()) document.segments.append(pending);
                pending.clear();
                open = MergeConflict{};
                open.oursLabel = *label;
                state = State::Ours;
            } else {
                pending.append(line);
            }
            break;
        case State::Ours:
            if (may && isMarker(line, m.base)) {
                open.base = QStringList();
                state = State::Base;
            } else if (may && isMarker(line, m.separator)) {
                state = State::Theirs;
            } else {
                open.ours.append(line);
            }
            break;
        case State::Base:
            if (may && isMarker(line, m.separator))
                state = State::Theirs;
            else
                open.base->append(line);
            break;
        case State::Theirs:
            if (const auto label = may ? conflictMarkerLabel(line, m.close) : std::nullopt) {
                open.theirsLabel = *label;
                open.id = int(document.conflicts.size());
                document.conflicts.append(open);
                document.segments.append(MergeDocument::ConflictRef{open.id});
                state = State::Outside;
            } else {
                open.theirs.append(line);
            }
            break;
        }
    }
    if (state != State::Outside || document.conflicts.isEmpty()) return std::nullopt;
    if (!pending.isEmpty()) document.segments.append(pending);
    return document;
}

// A whole-file choice the reading must give, line by line. Git's markers end a side with a line
// feed (and a CR in a CRLF file) that the side may not have had: where the text has no final
// line feed, its last line matches with or without CRs, and one empty last line of the file is
// the line feed git added.
struct Chosen {
    QStringList lines;
    bool lineFeed = true;

    explicit Chosen(const QString& text)
        : lines(text.split(QLatin1Char('\n'))), lineFeed(text.isEmpty() || text.endsWith(QLatin1Char('\n'))) {}

    bool matches(const QString& line, qsizetype at, bool lastOfFile) const {
        if (at < lines.size() - 1 || (lineFeed && at == lines.size() - 1)) return line == lines[at];
        if (at == lines.size() - 1) return withoutCRs(line) == withoutCRs(lines[at]);
        return !lineFeed && at == lines.size() && lastOfFile && line.isEmpty();
    }
    bool ended(qsizetype at) const { return at == lines.size() || (!lineFeed && at == lines.size() + 1); }
};

// Past this many lines looked at, a few for each of the file's, the search gives up: a file
// made to branch at every line cannot hold the window.
constexpr qint64 kReadingStepsPerLine = 4;
constexpr qint64 kReadingStepsExtra = 1'000'000;

// Which lines are markers in the reading that gives both whole-file choices, searched depth
// first with the marker reading tried first; none when no reading does within the steps.
std::optional<std::vector<bool>> readingGiving(const QStringList& lines, const Markers& m, const Chosen& ours,
                                               const Chosen& theirs) {
    struct Cursor {
        State state = State::Outside;
        bool conflicts = false;         // a conflict has been read
        qsizetype i = 0, j = 0, k = 0;  // the next line of the file, of ours and of theirs
        bool operator==(const Cursor&) const = default;
    };
    struct CursorHash {
        size_t operator()(const Cursor& c) const {
            size_t h = std::hash<qsizetype>()(c.i);
            h = h * 1000003u ^ std::hash<qsizetype>()(c.j);
            h = h * 1000003u ^ std::hash<qsizetype>()(c.k);
            return h * 31u + size_t(c.state) * 2u + size_t(c.conflicts);
        }
    };
    struct Branch {
        Cursor next;         // the content way on
        size_t markers = 0;  // the markers taken before it
    };
    const qsizetype n = lines.size();
    std::vector<qsizetype> markers;
    std::vector<Branch> branches;
    // A branch point seen before was explored without success: lines only move forward.
    std::unordered_set<Cursor, CursorHash> seen;
    Cursor at;
    qint64 steps = 0;
    const auto backtrack = [&]() {
        if (branches.empty()) return false;
        const Branch b = branches.back();
        branches.pop_back();
        markers.resize(b.markers);
        at = b.next;
        return true;
    };
    const qint64 limit = qint64(n) * kReadingStepsPerLine + kReadingStepsExtra;
    while (++steps < limit) {
        if (at.i == n) {
            if (at.state == State::Outside && at.conflicts && ours.ended(at.j) && theirs.ended(at.k)) {
                std::vector<bool> taken(size_t(n), false);
                for (const qsizetype line : markers) taken[size_t(line)] = true;
                return taken;
            }
            if (!backtrack()) return std::nullopt;
            continue;
        }
        const QString& line = lines[at.i];
        const bool last = at.i == n - 1;
        // The marker way on, if the line may be one here, and the content way on, if it matches.
        std::optional<Cursor> marker;
        std::optional<Cursor> content;
        Cursor step = at;
        ++step.i;
        switch (at.state) {
        case State::Outside:
            if (isMarker(line, m.open)) marker = Cursor{State::Ours, true, step.i, at.j, at.k};
            if (ours.matches(line, at.j, last) && theirs.matches(line, at.k, last))
                content = Cursor{State::Outside, at.conflicts, step.i, at.j + 1, at.k + 1};
            break;
        case State::Ours:
            if (isMarker(line, m.base))
                marker = Cursor{State::Base, true, step.i, at.j, at.k};
            else if (isMarker(line, m.separator))
                marker = Cursor{State::Theirs, true, step.i, at.j, at.k};
            if (ours.matches(line, at.j, last)) content = Cursor{State::Ours, true, step.i, at.j + 1, at.k};
            break;
        case State::Base:
            if (isMarker(line, m.separator)) marker = Cursor{State::Theirs, true, step.i, at.j, at.k};
            content = step;
            break;
        case State::Theirs:
            if (isMarker(line, m.close)) marker = Cursor{State::Outside, true, step.i, at.j, at.k};
            if (theirs.matches(line, at.k, last)) content = Cursor{State::Theirs, true, step.i, at.j, at.k + 1};
            break;
        }
        if (marker && content) {
            if (!seen.insert(at).second) {
                if (!backtrack()) return std::nullopt;
                continue;
            }
            branches.push_back({*content, markers.size()});
        }
        if (marker) {
            markers.push_back(at.i);
            at = *marker;
        } else if (content) {
            at = *content;
        } else if (!backtrack()) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<MergeDocument> MergeDocument::parse(const QString& text, const MergeReading& reading) {
    const Markers markers(std::max(1, reading.markerSize));
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const auto& [ours, theirs] : reading.choices) {
        const auto taken = readingGiving(lines, markers, Chosen(ours), Chosen(theirs));
        if (taken) return buildDocument(lines, markers, &*taken);
    }
    return buildDocument(lines, markers, nullptr);
}

std::optional<QString> MergeDocument::mergedText(const QHash<int, MergeResolution>& resolutions) const {
    QStringList lines;
    for (const Segment& segment : segments) {
        if (const auto* text = std::get_if<QStringList>(&segment)) {
            lines += *text;
            continue;
        }
        const int index = std::get<ConflictRef>(segment).index;
        const auto resolution = resolutions.constFind(index);
        if (resolution == resolutions.cend()) return std::nullopt;
        lines += conflicts[index].lines(*resolution);
    }
    // A conflict that reaches the end of the file leaves one empty line after it; git put the
    // line feed (and in a CRLF file the CR) there for a side that had none.
    const qsizetype count = segments.size();
    const auto* last = count >= 2 ? std::get_if<ConflictRef>(&segments[count - 2]) : nullptr;
    if (sideEnds && last && segments.last() == Segment(QStringList{QString()})) {
        const auto end = lastSideEnd(conflicts[last->index], resolutions[last->index], *sideEnds);
        if (end && !end->lineFeed) {
            lines.removeLast();
            const qsizetype crs = lines.last().size() - withoutCRs(lines.last()).size();
            if (crs > end->carriageReturns) lines.last().chop(1);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

std::pair<QString, bool> editableText(const QStringList& lines) {
    const bool crlf = !lines.isEmpty() && std::all_of(lines.cbegin(), lines.cend(), [](const QString& line) {
        return line.endsWith(QLatin1Char('\r'));
    });
    if (!crlf) return {lines.join(QLatin1Char('\n')), false};
    QStringList stripped;
    for (const QString& line : lines) stripped.append(line.chopped(1));
    return {stripped.join(QLatin1Char('\n')), true};
}

QStringList editedLines(const QString& text, bool crlf) {
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (plain.endsWith(QLatin1Char('\n'))) plain.chop(1);
    if (plain.isEmpty()) return {};
    QStringList lines = plain.split(QLatin1Char('\n'));
    if (crlf) {
        for (QString& line : lines) line.append(QLatin1Char('\r'));
    }
    return lines;
}
