#include "bridge/json_text.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <vector>

namespace zr::bridge {

namespace {

// Binary values never come from JSON text, so one with this subtype can only be the marker.
constexpr std::uint8_t k_too_deep_subtype = 0x7a;

Json too_deep_marker() {
    return Json::binary({}, k_too_deep_subtype);
}

bool is_too_deep_marker(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == k_too_deep_subtype;
}

// Builds the document like the library's own DOM reader, except that it stops building at
// `max_depth` and only counts the nesting of what lies beyond. The library's parser keeps its
// own stack on the heap, so the text is read to its end without recursion.
class BoundedBuilder final : public nlohmann::json_sax<Json> {
public:
    explicit BoundedBuilder(std::size_t max_depth) : m_max_depth(max_depth) {}

    Json take() { return std::move(m_root); }
    const std::string& error() const { return m_error; }

    bool null() override { return scalar(nullptr); }
    bool boolean(bool value) override { return scalar(value); }
    bool number_integer(number_integer_t value) override { return scalar(value); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(value); }
    bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
    bool string(string_t& value) override { return scalar(std::move(value)); }
    bool binary(binary_t& value) override { return scalar(Json::binary(std::move(value))); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        if (m_skipped_depth == 0)
            m_key = std::move(name);
        return true;
    }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        m_error = error.what();
        return false;
    }

private:
    // Places a value where the reader stands: the root, the next element or the member named
    // by the last key. Answers where it went.
    Json* place(Json value) {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json& parent = *m_open.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        Json& member = parent[m_key];
        member = std::move(value);
        return &member;
    }

    bool scalar(Json value) {
        if (m_skipped_depth == 0)
            place(std::move(value));
        return true;
    }

    bool open(Json container) {
        if (m_skipped_depth > 0) {
            ++m_skipped_depth;
        } else if (m_open.size() >= m_max_depth) {
            place(too_deep_marker());
            m_skipped_depth = 1;
        } else {
            m_open.push_back(place(std::move(container)));
        }
        return true;
    }

    bool close() {
        if (m_skipped_depth > 0)
            --m_skipped_depth;
        else
            m_open.pop_back();
        return true;
    }

    std::size_t m_max_depth;
    Json m_root;
    std::vector<Json*> m_open; // the containers being filled, outermost first
    std::string m_key;
    std::size_t m_skipped_depth{}; // nesting inside the container being left out
    std::string m_error;
};

} // namespace

Result<Json> parse_input_json(std::string_view text, std::string_view what, std::size_t max_depth) {
    // The JSON library takes a NUL byte for the end of its input and ignores what follows,
    // where JSON text can hold no NUL byte at all.
    if (text.find('\0') != std::string_view::npos)
        return fail(std::string(what) + ": the text holds a NUL byte");
    BoundedBuilder builder(max_depth);
    bool read = false;
    try {
        read = Json::sax_parse(text.begin(), text.end(), &builder,
                               nlohmann::detail::input_format_t::json, true, false);
    } catch (const std::exception& error) {
        return fail(std::string(what) + ": " + error.what());
    }
    if (!read)
        return fail(std::string(what) + ": " + builder.error());
    return builder.take();
}

bool holds_too_deep(const Json& value) {
    // A walk with a stack of its own: the value may come from anywhere.
    std::vector<const Json*> pending{&value};
    while (!pending.empty()) {
        const Json* current = pending.back();
        pending.pop_back();
        if (is_too_deep_marker(*current))
            return true;
        if (current->is_structured())
            for (const auto& element : *current)
                pending.push_back(&element);
    }
    return false;
}

std::string json_double(double value) {
    if (!std::isfinite(value))
        return "null";
    // std::to_chars without a format gives the shortest text that reads back as the same
    // double (the library's own printer sometimes writes a 17th digit that is not needed).
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value);
    std::string number(text, written.ptr);
    if (number.find_first_of(".e") == std::string::npos)
        number += ".0";
    return number;
}

} // namespace zr::bridge
