#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

struct URegularExpression;  // ICU's compiled pattern

// Text rules the credential scanners share: lines, assignments, numbers, case mapping, and
// regular expressions in ICU's syntax with a bound on each match.
namespace ScanText {

// Split at every line break (LF, CR, CRLF, VT, FF, NEL, LS, PS), each line trimmed of blanks,
// empty lines dropped.
QStringList lines(const QString& text);
// Trims tabs and Unicode space characters (not line ends) from both ends.
QString trimBlanks(const QString& text);
bool isBlank(QChar c);

struct Assignment {
    QString key;    // trimmed of blanks
    QString value;  // the rest of the line after the "=" that closed the key, as it stands
};
// "A=B=C" gives A and "B=C"; a line that begins or ends with its only "=" is no assignment.
std::optional<Assignment> splitAssignment(const QString& line);
// The same split at any one character, e.g. a host's "," before its port.
std::optional<std::pair<QString, QString>> splitOnce(const QString& text, QChar separator);

// An optional sign and ASCII digits only, in range; nothing else is a number.
std::optional<int> decimal(const QString& text);

// Full Unicode case mappings, whatever the locale.
inline QString upper(const QString& text) { return text.toUpper(); }
inline QString lower(const QString& text) { return text.toLower(); }

// The last non-empty part of a name split at ".", lower-cased; the name itself without a dot,
// empty when the name is only dots.
QString typeWord(const QString& name);

// Names to values in the order first assigned; a name assigned again keeps its place and takes
// the later value.
class Variables {
public:
    void set(const QString& name, const QString& value);
    bool contains(const QString& name) const { return index_.contains(name); }
    std::optional<QString> value(const QString& name) const;
    const QList<std::pair<QString, QString>>& entries() const { return entries_; }
    bool isEmpty() const { return entries_.isEmpty(); }

private:
    QList<std::pair<QString, QString>> entries_;
    QHash<QString, qsizetype> index_;
};

// One ICU match: the whole text matched and each capture group (absent when it took no part).
struct Match {
    QString whole;
    QList<std::optional<QString>> groups;  // groups[0] is group 1
};

// Each match runs under a time limit (in ICU engine steps: a few hundred milliseconds' worth); a
// match that runs out, like a pattern that does not compile, counts as no match and ends the
// search for further ones.
constexpr int matchTimeLimitSteps = 1000;

struct PatternOptions {
    bool caseInsensitive = true;
    int timeLimitSteps = matchTimeLimitSteps;
};
// A pattern compiled once for several texts (one scan call's blocks, say). Not for sharing
// between threads: a search keeps its state in it.
class Pattern {
public:
    explicit Pattern(const QString& pattern, PatternOptions options = {});
    ~Pattern();
    Pattern(Pattern&&) noexcept;
    Pattern& operator=(Pattern&&) noexcept;
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    bool isValid() const { return regex_ != nullptr; }
    std::optional<Match> firstMatch(const QString& text);
    // Every non-overlapping match in order; at most `limit` of them.
    QList<Match> allMatches(const QString& text, qsizetype limit = 100000);

private:
    ::URegularExpression* regex_ = nullptr;
};

std::optional<Match> firstMatch(const QString& pattern, const QString& text, PatternOptions options = {});
// Every non-overlapping match in order; at most `limit` of them.
QList<Match> allMatches(const QString& pattern, const QString& text, PatternOptions options = {},
                        qsizetype limit = 100000);

}  // namespace ScanText
