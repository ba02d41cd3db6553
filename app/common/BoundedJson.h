#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <string>
#include <unordered_set>
#include <vector>

// The one way to read JSON that came from outside (files, sockets, other programs). A value
// nested deeper than a small fixed depth is refused before anything is built: copying,
// comparing or growing an object around a deep value recurses once per level and ends the
// process on its stack. Repeated keys in one object can be refused too, so a document never has
// two readings.
namespace BoundedJson {

// Far deeper than any document of ours; shallow enough for every recursive walk of a value.
inline constexpr int maxDepth = 64;

enum class Keys { lastWins, refuseRepeated };

// True when no array or object opens deeper than `limit` outside strings. One linear pass; a
// text that is not JSON may pass, the parser refuses it then.
bool nestingWithin(const char* begin, const char* end, int limit = maxDepth);
inline bool nestingWithin(const QByteArray& bytes, int limit = maxDepth) {
    return nestingWithin(bytes.constData(), bytes.constData() + bytes.size(), limit);
}

// The document, or a discarded value when the text is not JSON, is nested too deep or (with
// `refuseRepeated`) holds one key twice in an object. Never throws.
template <typename J>
J parse(const char* begin, const char* end, Keys keys = Keys::lastWins, int limit = maxDepth) {
    if (!nestingWithin(begin, end, limit)) return J(J::value_t::discarded);
    if (keys == Keys::lastWins) return J::parse(begin, end, nullptr, false);
    std::vector<std::unordered_set<std::string>> seen;
    bool repeated = false;
    auto check = [&](int, nlohmann::detail::parse_event_t event, J& parsed) {
        using Event = nlohmann::detail::parse_event_t;
        if (event == Event::object_start) seen.emplace_back();
        else if (event == Event::object_end && !seen.empty()) seen.pop_back();
        else if (event == Event::key && !seen.empty() && parsed.is_string() &&
                 !seen.back().insert(parsed.template get_ref<const std::string&>()).second)
            repeated = true;
        return true;
    };
    J document = J::parse(begin, end, check, false);
    if (repeated) return J(J::value_t::discarded);
    return document;
}

template <typename J>
J parse(const QByteArray& bytes, Keys keys = Keys::lastWins, int limit = maxDepth) {
    return parse<J>(bytes.constData(), bytes.constData() + bytes.size(), keys, limit);
}

template <typename J>
J parse(const std::string& text, Keys keys = Keys::lastWins, int limit = maxDepth) {
    return parse<J>(text.data(), text.data() + text.size(), keys, limit);
}

}  // namespace BoundedJson
