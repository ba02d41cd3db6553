/*
 * Decodes the JSON bytes of a control request into a ControlRequest, or gives none when the text
 * is malformed or a known key repeats or has the wrong type. RequestReader receives the parser's
 * events in document order: key() chooses a target from a table of member pointers, and the value
 * event that follows writes through it. A small stack of frames tells whether a value belongs to
 * the request, a list or a file, and a counter passes over values under unknown keys. A handler
 * that returns false ends the parse. The reader's state is never reset as a whole, so each decode
 * needs a new one.
 */
#include "automation/control/ControlRequest.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace {

using Json = nlohmann::json;
using R = ControlRequest;

using TextField = std::optional<QString> R::*;
using IntField = std::optional<qint64> R::*;
using BoolField = std::optional<bool> R::*;
using TextsField = std::optional<QStringList> R::*;
using FilesField = std::optional<QList<R::StageFile>> R::*;
using Field = std::variant<TextField, IntField, BoolField, TextsField, FilesField>;

// Ties a JSON key to the member it fills. The alternative held in the variant is also the type
// check: a value is accepted only by the handler that finds its own kind of pointer there.
struct Key {
    std::string_view name;
    Field field;
};

// Every key but `cmd`, in the order of the request's fields.
const Key keys[] = {
    {"name", &R::name},
    {"workspace", &R::workspace},
    {"connection", &R::connection},
    {"sql", &R::sql},
    {"engine", &R::engine},
    {"tls", &R::tls},
    {"signIn", &R::signIn},
    {"entraAccount", &R::entraAccount},
    {"entraTenant", &R::entraTenant},
    {"host", &R::host},
    {"port", &R::port},
    {"database", &R::database},
    {"username", &R::username},
    {"password", &R::password},
    {"credential", &R::credential},
    {"colorIndex", &R::colorIndex},
    {"colorHex", &R::colorHex},
    {"tags", &R::tags},
    {"icon", &R::icon},
    {"toWorkspace", &R::toWorkspace},
    {"label", &R::label},
    {"type", &R::type},
    {"identity", &R::identity},
    {"notes", &R::notes},
    {"secret", &R::secret},
    {"passphrase", &R::passphrase},
    {"service", &R::service},
    {"envVar", &R::envVar},
    {"readable", &R::readable},
    {"fingerprint", &R::fingerprint},
    {"auth", &R::auth},
    {"tunnel", &R::tunnel},
    {"path", &R::path},
    {"localPath", &R::localPath},
    {"remotePath", &R::remotePath},
    {"recursive", &R::recursive},
    {"direction", &R::direction},
    {"dryRun", &R::dryRun},
    {"exclude", &R::exclude},
    {"stage", &R::stage},
    {"files", &R::files},
    {"left", &R::left},
    {"right", &R::right},
    {"leftConnection", &R::leftConnection},
    {"rightConnection", &R::rightConnection},
    {"maxBytes", &R::maxBytes},
    {"wait", &R::wait},
    {"kind", &R::kind},
    {"subject", &R::subject},
    {"reason", &R::reason},
    {"requestID", &R::requestID},
    {"status", &R::status},
    {"force", &R::force},
    {"index", &R::index},
    {"message", &R::message},
    {"mode", &R::mode},
    {"branch", &R::branch},
    {"action", &R::action},
    {"commit", &R::commit},
    {"create", &R::create},
    {"delete", &R::delete_},
    {"open", &R::open},
    {"refresh", &R::refresh},
    {"side", &R::side},
    {"paths", &R::paths},
    {"limit", &R::limit},
    {"failed", &R::failed},
    {"origin", &R::origin},
    {"since", &R::since},
    {"server", &R::server},
    {"event", &R::event},
    {"url", &R::url},
    {"ref", &R::ref},
    {"text", &R::text},
    {"key", &R::key},
    {"value", &R::value},
    {"submit", &R::submit},
    {"command", &R::command},
    {"stdin", &R::stdin_},
    {"timeout", &R::timeout},
    {"body", &R::body},
    {"append", &R::append},
    {"source", &R::source},
};
static_assert(std::size(keys) + 1 == 84, "a control request has 84 keys, cmd included");

// Built once, on first use. Its string views point at the literals in keys, which live as long as
// the program, and the parser's key strings are looked up without being copied.
const std::unordered_map<std::string_view, Field>& keyTable() {
    static const std::unordered_map<std::string_view, Field> table = [] {
        std::unordered_map<std::string_view, Field> out;
        for (const Key& k : keys) out.emplace(k.name, k.field);
        return out;
    }();
    return table;
}

QString fromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The exact value of a JSON number written with a fraction or an exponent, when it is whole and
// fits 64 bits. Read from the text, so no digit is lost to a double on the way.
std::optional<qint64> wholeNumber(const std::string& text) {
    std::size_t i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    if (negative) ++i;
    std::string digits;
    // digits and scale together stand for digits × 10^scale. "1.50e2" gives "150" with -2 + 2 = 0,
    // so 150; "12.5" gives "125" with -1, which is not whole.
    long long scale = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) digits.push_back(text[i]);
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            digits.push_back(text[i]);
            --scale;
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
        long long exponent = 0;
        // The cap keeps an exponent of many digits from overflowing the sum.
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
        scale += negativeExponent ? -exponent : exponent;
    }
    if (i != text.size()) return std::nullopt;

    const std::size_t first = digits.find_first_not_of('0');
    // Zero is settled before the scale is looked at, so "0.0" and "0e999" are both 0 and are not
    // refused by the range checks below.
    if (first == std::string::npos) return 0;
    digits.erase(0, first);
    if (scale < 0) {
        const auto dropped = static_cast<std::size_t>(-scale);
        // This test also keeps the subtractions below from wrapping around, as they need dropped
        // to be smaller than the digit count.
        if (dropped >= digits.size()) return std::nullopt;  // below one, and not zero
        // The digits behind the decimal point must all be zeros. "2500e-2" drops "00" and gives
        // 25; "250e-2" would drop "50" and is refused.
        if (digits.find_first_not_of('0', digits.size() - dropped) != std::string::npos) return std::nullopt;
        digits.resize(digits.size() - dropped);
    } else {
        // Checked before the zeros are appended, so a huge exponent cannot ask for a huge string.
        // At least one digit is not zero, so a scale of 20 or more is out of range anyway.
        if (scale > 19) return std::nullopt;
        digits.append(static_cast<std::size_t>(scale), '0');
    }
    // Nineteen digits always fit an unsigned 64-bit number, so the loop below cannot wrap, and the
    // exact limit is compared afterwards.
    if (digits.size() > 19) return std::nullopt;
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t magnitude = 0;
    for (const char c : digits) magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    if (magnitude > limit) return std::nullopt;
    // The lowest value is returned by name, because its magnitude, 2^63, has no positive qint64
    // that could be negated.
    if (negative) return magnitude == limit ? std::numeric_limits<qint64>::min() : -static_cast<qint64>(magnitude);
    return static_cast<qint64>(magnitude);
}

// Reads the request in one pass without building it: the request object, its lists and the
// objects of `files` are checked as they stream by; anything under an unknown key is counted
// through and dropped, so a value nested a million levels deep costs neither memory nor stack.
class RequestReader final : public nlohmann::json_sax<Json> {
public:
    // Filled while events arrive, so after a failed parse it may be half written. Read it only
    // when the parse succeeded and complete() is true.
    ControlRequest request;

    bool complete() const { return finished_ && sawCmd_; }

    bool null() override {
        // The value handlers test skip_ first, since the frame and key state still describe the
        // unknown key outside the skipped value.
        if (skip_ > 0) return true;
        switch (frame()) {
        case Frame::top:
        case Frame::file:
            return true;  // leaves the field empty (cmd, path and data then count as missing)
        default:
            return false;
        }
    }
    bool boolean(bool v) override {
        if (skip_ > 0) return true;
        if (frame() == Frame::top) {
            // isCmd_ must be tested before field_: cmd is not in the table, so its field_ is empty
            // just like that of an unknown key, and a wrong type would be dropped instead of
            // refused.
            if (isCmd_) return false;
            if (!field_) return true;
            if (const auto* f = std::get_if<BoolField>(&*field_)) {
                request.*(*f) = v;
                return true;
            }
            return false;
        }
        return frame() == Frame::file && fileKey_ == FileKey::unknown;
    }
    bool number_integer(number_integer_t v) override { return integer(static_cast<qint64>(v), static_cast<double>(v)); }
    bool number_unsigned(number_unsigned_t v) override {
        // Too large for qint64: an integer field refuses it for lack of an exact value, while
        // mtime can still take it as a double.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return integer(std::nullopt, static_cast<double>(v));
        return integer(static_cast<qint64>(v), static_cast<double>(v));
    }
    bool number_float(number_float_t v, const string_t& text) override {
        // The text decides for integer fields, so 5432.0 is accepted as 5432 and 1.5 is refused.
        // The parser also sends integers too long for 64 bits this way, and wholeNumber turns
        // those down.
        return integer(wholeNumber(text), std::isfinite(v) ? std::optional<double>(v) : std::nullopt);
    }
    bool string(string_t& v) override {
        if (skip_ > 0) return true;
        switch (frame()) {
        case Frame::top:
            if (isCmd_) {
                request.cmd = fromUtf8(v);
                sawCmd_ = true;
                return true;
            }
            if (!field_) return true;
            if (const auto* f = std::get_if<TextField>(&*field_)) {
                request.*(*f) = fromUtf8(v);
                return true;
            }
            return false;
        case Frame::texts:
            texts_.append(fromUtf8(v));
            return true;
        case Frame::file:
            if (fileKey_ == FileKey::path) {
                file_.path = fromUtf8(v);
                hasPath_ = true;
            } else if (fileKey_ == FileKey::data) {
                file_.data = fromUtf8(v);
                hasData_ = true;
            } else if (fileKey_ != FileKey::unknown) {
                // offset and mtime take numbers only, so a quoted number refuses the request.
                return false;
            }
            return true;
        default:
            return false;
        }
    }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override {
        if (skip_ > 0) {
            ++skip_;
            return true;
        }
        if (frames_.empty()) {
            if (finished_) return false;
            frames_.push_back(Frame::top);
            return true;
        }
        switch (frame()) {
        case Frame::top:
            // No field takes an object, so one is accepted only under an unknown key.
            if (isCmd_ || field_) return false;
            // Counts the bracket just opened. For {"x":{"a":[1]}} the counter goes 1, 2, 1, 0, and
            // reading resumes once the outer value has closed.
            skip_ = 1;
            return true;
        case Frame::files:
            frames_.push_back(Frame::file);
            // Each file starts afresh, so nothing from the entry before can stand in for a missing
            // key. fileKey_ needs no reset, because key() sets it before any value in the object.
            file_ = {};
            hasPath_ = hasData_ = false;
            fileKeys_.clear();
            return true;
        case Frame::file:
            if (fileKey_ != FileKey::unknown) return false;
            skip_ = 1;
            return true;
        default:
            return false;
        }
    }
    bool end_object() override {
        if (skip_ > 0) {
            --skip_;
            return true;
        }
        if (frame() == Frame::file) {
            // One entry without path or data refuses the whole request. offset and mtime may be
            // absent.
            if (!hasPath_ || !hasData_) return false;
            stageFiles_.append(file_);
        } else if (frame() == Frame::top) {
            finished_ = true;
        }
        frames_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        if (skip_ > 0) {
            ++skip_;
            return true;
        }
        if (frames_.empty()) return false;  // the request itself must be an object
        switch (frame()) {
        case Frame::top:
            if (isCmd_) return false;
            if (!field_) {
                skip_ = 1;
                return true;
            }
            if (std::holds_alternative<TextsField>(*field_)) {
                frames_.push_back(Frame::texts);
                // One buffer serves all lists of texts, so it is emptied whenever one opens.
                texts_.clear();
                return true;
            }
            if (std::holds_alternative<FilesField>(*field_)) {
                frames_.push_back(Frame::files);
                stageFiles_.clear();
                return true;
            }
            return false;
        case Frame::file:
            if (fileKey_ != FileKey::unknown) return false;
            skip_ = 1;
            return true;
        default:
            return false;
        }
    }
    bool end_array() override {
        if (skip_ > 0) {
            --skip_;
            return true;
        }
        // field_ still names the list being closed: keys inside the entries of files set fileKey_
        // and leave field_ alone. An empty list is stored as an empty list, which differs from a
        // key that was not sent.
        if (frame() == Frame::texts)
            request.*std::get<TextsField>(*field_) = texts_;
        else if (frame() == Frame::files)
            request.*std::get<FilesField>(*field_) = stageFiles_;
        frames_.pop_back();
        return true;
    }
    bool key(string_t& k) override {
        if (skip_ > 0) return true;
        if (frame() == Frame::top) {
            // Unknown keys and cmd are recorded here too, so repeating any key of the request
            // refuses it. Keys inside a skipped value never get this far.
            if (!topKeys_.insert(k).second) return false;  // a repeated key would make two readings possible
            isCmd_ = k == "cmd";
            const auto found = keyTable().find(k);
            field_ = found == keyTable().end() ? std::nullopt : std::optional<Field>(found->second);
            return true;
        }
        if (!fileKeys_.insert(k).second) return false;
        fileKey_ = k == "path"     ? FileKey::path
                   : k == "data"   ? FileKey::data
                   : k == "offset" ? FileKey::offset
                   : k == "mtime"  ? FileKey::mtime
                                   : FileKey::unknown;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // none applies before the request object opens and after it closes.
    enum class Frame { none, top, texts, files, file };
    enum class FileKey { unknown, path, data, offset, mtime };

    Frame frame() const { return frames_.empty() ? Frame::none : frames_.back(); }

    // A number: `exact` its value when it is whole and fits 64 bits, `real` when it is finite.
    bool integer(std::optional<qint64> exact, std::optional<double> real) {
        if (skip_ > 0) return true;
        if (frame() == Frame::top) {
            if (isCmd_) return false;
            if (!field_) return true;
            const auto* f = std::get_if<IntField>(&*field_);
            // A number that is not whole or does not fit refuses the request; it is never rounded
            // or clipped.
            if (f == nullptr || !exact) return false;
            request.*(*f) = *exact;
            return true;
        }
        if (frame() != Frame::file) return false;
        switch (fileKey_) {
        case FileKey::unknown:
            return true;
        case FileKey::offset:
            if (!exact) return false;
            file_.offset = *exact;
            return true;
        case FileKey::mtime:
            if (!real) return false;
            file_.mtime = *real;
            return true;
        default:
            return false;
        }
    }

    // At most three deep (top, files, file), because skipped values are only counted in skip_ and
    // push nothing.
    std::vector<Frame> frames_;
    std::size_t skip_ = 0;
    bool finished_ = false;
    bool sawCmd_ = false;
    bool isCmd_ = false;
    // The target of the latest key of the request object; empty for cmd and for unknown keys.
    std::optional<Field> field_;
    std::unordered_set<std::string> topKeys_;
    std::unordered_set<std::string> fileKeys_;
    FileKey fileKey_ = FileKey::unknown;
    QStringList texts_;
    QList<R::StageFile> stageFiles_;
    R::StageFile file_;
    bool hasPath_ = false;
    bool hasData_ = false;
};

}  // namespace

std::optional<ControlRequest> ControlRequest::decode(const QByteArray& bytes) {
    // The reader takes a NUL byte for the end of the input; in JSON text it is never valid raw.
    if (bytes.contains('\0')) return std::nullopt;
    RequestReader reader;
    bool ok = false;
    try {
        // sax_parse is strict by default, so anything but white space after the request object
        // fails the parse.
        ok = Json::sax_parse(bytes.constBegin(), bytes.constEnd(), &reader);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A parse that succeeds is not enough: an object without cmd, or with cmd null, is valid JSON
    // and is caught only by complete().
    if (!ok || !reader.complete()) return std::nullopt;
    return std::move(reader.request);
}
