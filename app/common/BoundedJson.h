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

// Whether an object of the text holds one key twice, read without building anything. A parser
// callback cannot serve here: after each object it scans its parent's members for a discarded
// one, which costs a 20,000-connection export minutes.
template <typename J>
class RepeatedKeys : public nlohmann::json_sax<J> {
public:
    using Integer = typename J::number_integer_t;
    using Unsigned = typename J::number_unsigned_t;
    using Float = typename J::number_float_t;
    using String = typename J::string_t;
    using Binary = typename J::binary_t;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(Integer) override { return true; }
    bool number_unsigned(Unsigned) override { return true; }
    bool number_float(Float, const String&) override { return true; }
    bool string(String&) override { return true; }
    bool binary(Binary&) override { return true; }
    bool start_object(std::size_t) override {
        seen_.emplace_back();
        return true;
    }
    bool key(String& key) override {
        if (!seen_.empty() && !seen_.back().insert(key).second) found_ = true;
        return !found_;
    }
    bool end_object() override {
        if (!seen_.empty()) seen_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
    bool found() const { return found_; }

private:
    std::vector<std::unordered_set<String>> seen_;
    bool found_ = false;
};

// The document, or a discarded value when the text is not JSON, is nested too deep or (with
// `refuseRepeated`) holds one key twice in an object. Never throws.
template <typename J>
J parse(const char* begin, const char* end, Keys keys = Keys::lastWins, int limit = maxDepth) {
    if (!nestingWithin(begin, end, limit)) return J(J::value_t::discarded);
    if (keys == Keys::refuseRepeated) {
        RepeatedKeys<J> reader;
        J::sax_parse(begin, end, &reader, nlohmann::detail::input_format_t::json, true, false);
        if (reader.found()) return J(J::value_t::discarded);
    }
    return J::parse(begin, end, nullptr, false);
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
