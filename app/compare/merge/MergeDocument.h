#pragma once

// A file left with conflict markers by a merge: the text between conflicts, each conflict's
// sides and labels, the merged text once every conflict is resolved, and the hand-edit sheet's
// text. Pure values.
#include <QHash>
#include <QList>
#include <QStringList>

#include <optional>
#include <utility>
#include <variant>

struct MergeResolution {
    enum class Kind { Edited, Ours, Theirs, OursThenTheirs, TheirsThenOurs, Base };
    Kind kind = Kind::Ours;
    QStringList edited;  // only for Edited: the lines typed by hand

    bool operator==(const MergeResolution&) const = default;
    static MergeResolution editedLines(const QStringList& lines) { return {Kind::Edited, lines}; }
};

struct MergeConflict {
    int id = 0;
    QStringList ours;
    std::optional<QStringList> base;  // present only in the three-way style
    QStringList theirs;
    QString oursLabel;
    QString theirsLabel;

    bool operator==(const MergeConflict&) const = default;
    // What the resolution puts in the conflict's place.
    QStringList lines(const MergeResolution& resolution) const;
};

// How each side's own text ended. Git's marker text ends every side of a conflict with a line
// feed (and a CR in a CRLF file) whether or not the side had one, so only the sides can say.
struct MergeSideEnds {
    struct End {
        bool lineFeed = true;           // the text is empty or ends with a line feed
        qsizetype carriageReturns = 0;  // the CRs it ends with, when it ends with no line feed
        bool operator==(const End&) const = default;
    };
    End ours, base, theirs;

    bool operator==(const MergeSideEnds&) const = default;
    static MergeSideEnds of(const QByteArray& ours, const QByteArray& base, const QByteArray& theirs);
};

// How a file's markers are read: their length (git's conflict-marker-size, 7 unless the path's
// attributes say otherwise) and, when git's index has the conflict's sides, the whole files that
// every conflict taking ours, and every conflict taking theirs, may give (ours, theirs), most
// likely first. Git writes content lines that look like markers as they are; of the readings
// the markers allow, git's own is the one that gives both texts of a choice.
struct MergeReading {
    int markerSize = 7;
    QList<std::pair<QString, QString>> choices;
};

// What git's index tells about a file left with markers, in bytes: the window decodes the
// choices as it decodes the file.
struct MergeIndexSides {
    MergeSideEnds ends;
    int markerSize = 7;
    QList<std::pair<QByteArray, QByteArray>> choices;
};

struct MergeDocument {
    struct ConflictRef {
        int index = 0;
        bool operator==(const ConflictRef&) const = default;
    };
    // A run of ordinary lines, or a conflict by its index.
    using Segment = std::variant<QStringList, ConflictRef>;

    QList<Segment> segments;
    QList<MergeConflict> conflicts;
    // When known: a conflict at the end of the file ends as the side it ends with did.
    std::optional<MergeSideEnds> sideEnds;

    bool operator==(const MergeDocument&) const = default;

    // None when the text has no conflict or ends inside one. A reading that gives both texts of
    // a choice (found in bounded time) wins over taking every marker-like line as a marker;
    // without one, every marker-like line where a marker may stand is one.
    static std::optional<MergeDocument> parse(const QString& text, const MergeReading& reading = {});
    // None while any conflict has no resolution.
    std::optional<QString> mergedText(const QHash<int, MergeResolution>& resolutions) const;
    // The name the merge view uses.
    std::optional<QString> resolvedText(const QHash<int, MergeResolution>& resolutions) const {
        return mergedText(resolutions);
    }
};

// The label when the line is a marker line of that marker: the marker, then a space or the end.
std::optional<QString> conflictMarkerLabel(const QString& line, const QString& marker);

// The hand-edit sheet's text for the lines, and whether they all ended in CR.
std::pair<QString, bool> editableText(const QStringList& lines);
// The lines of an edited text, with CR ends put back when asked.
QStringList editedLines(const QString& text, bool crlf);

// The names the hand-edit sheet uses.
inline std::pair<QString, bool> joinConflictLines(const QStringList& lines) { return editableText(lines); }
inline QStringList splitConflictText(const QString& text, bool crlf) { return editedLines(text, crlf); }
