#include "compare/merge/MergeDocument.h"

#include <algorithm>

namespace {

const QString kMergeOpenMarker = QStringLiteral("<<<<<<<");
const QString kMergeBaseMarker = QStringLiteral("|||||||");
const QString kMergeSeparatorMarker = QStringLiteral("=======");
const QString kMergeCloseMarker = QStringLiteral(">>>>>>>");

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

std::optional<MergeDocument> MergeDocument::parse(const QString& text) {
    enum class State { Outside, Ours, Base, Theirs };
    State state = State::Outside;
    MergeDocument document;
    QStringList pending;
    MergeConflict open;
    const auto isMarker = [](const QString& line, const QString& marker) {
        return conflictMarkerLabel(line, marker).has_value();
    };
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        switch (state) {
        case State::Outside:
            if (const auto label = conflictMarkerLabel(line, kMergeOpenMarker)) {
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
            if (isMarker(line, kMergeBaseMarker)) {
                open.base = QStringList();
                state = State::Base;
            } else if (isMarker(line, kMergeSeparatorMarker)) {
                state = State::Theirs;
            } else {
                open.ours.append(line);
            }
            break;
        case State::Base:
            if (isMarker(line, kMergeSeparatorMarker))
                state = State::Theirs;
            else
                open.base->append(line);
            break;
        case State::Theirs:
            if (const auto label = conflictMarkerLabel(line, kMergeCloseMarker)) {
                open.theirsLabel = *label;
                open.id = int(document.conflicts.size());
                document.conflicts.append(open);
                document.segments.append(ConflictRef{open.id});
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
            const QString& line = lines.last();
            qsizetype crs = 0;
            while (crs < line.size() && line[line.size() - 1 - crs] == QLatin1Char('\r')) ++crs;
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
