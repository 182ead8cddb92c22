#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace zr {

namespace {

// Where a container too deep refuses: the whole value, or only the top-level member it lies in.
enum class Bound { WholeValue, PerMember };

// Builds the document like the library's own DOM reader, except that it never builds a
// container beyond `max_depth`: it leaves out what it refuses and only counts the nesting of
// what lies inside, so that the text is still read to its end and a text that is not JSON is
// refused as such. The library's parser keeps its own stack on the heap, so the text is read
// without recursion.
template <typename Value> class BoundedBuilder final : public nlohmann::json_sax<Value> {
    using Sax = nlohmann::json_sax<Value>;

public:
    BoundedBuilder(std::size_t max_depth, Bound bound) : m_max_depth(max_depth), m_bound(bound) {}

    Value take_value() { return std::move(m_root); }
    std::vector<std::string> take_refused_members() { return std::move(m_refused_members); }
    bool too_deep() const { return m_too_deep; }
    const std::string& error() const { return m_error; }

    bool null() override { return scalar(nullptr); }
    bool boolean(bool value) override { return scalar(value); }
    bool number_integer(typename Sax::number_integer_t value) override { return scalar(value); }
    bool number_unsigned(typename Sax::number_unsigned_t value) override { return scalar(value); }
    bool number_float(typename Sax::number_float_t value, const typename Sax::string_t&) override {
        return scalar(value);
    }
    bool string(typename Sax::string_t& value) override { return scalar(std::move(value)); }
    bool binary(typename Sax::binary_t& value) override {
        return scalar(Value::binary(std::move(value)));
    }

    bool start_object(std::size_t) override { return open(Value::object()); }
    bool start_array(std::size_t) override { return open(Value::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(typename Sax::string_t& name) override {
        if (m_skipped_depth > 0)
            return true;
        if (m_open.size() == 1 && m_root.is_object()) {
            // A key given again starts the member afresh: its last value is the one judged.
            m_member = name;
            std::erase(m_refused_members, m_member);
        }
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
    Value* place(Value value) {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Value& parent = *m_open.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        Value& member = parent[m_key];
        member = std::move(value);
        return &member;
    }

    bool scalar(Value value) {
        if (m_skipped_depth == 0)
            place(std::move(value));
        return true;
    }

    bool open(Value container) {
        if (m_skipped_depth > 0)
            ++m_skipped_depth;
        else if (m_open.size() >= m_max_depth)
            refuse();
        else
            m_open.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        if (m_skipped_depth > 0)
            --m_skipped_depth;
        else
            m_open.pop_back();
        return true;
    }

    // A container is about to open too deep: what it belongs to is left out, and the
    // containers open inside that, this one included, are skipped to their ends.
    void refuse() {
        if (m_bound == Bound::PerMember && !m_open.empty() && m_root.is_object()) {
            m_skipped_depth = m_open.size(); // the member's open containers and this one
            m_open.resize(1);
            m_root.erase(m_member);
            if (std::find(m_refused_members.begin(), m_refused_members.end(), m_member) ==
                m_refused_members.end())
                m_refused_members.push_back(m_member);
        } else {
            m_too_deep = true;
            m_skipped_depth = m_open.size() + 1;
            m_open.clear();
        }
    }

    std::size_t m_max_depth;
    Bound m_bound;
    Value m_root;
    std::vector<Value*> m_open; // the containers being filled, outermost first
    std::string m_key;
    std::string m_member;          // the top-level member being read
    std::size_t m_skipped_depth{}; // nesting inside what is being left out
    std::vector<std::string> m_refused_members;
    bool m_too_deep{};
    std::string m_error;
};

template <typename Value>
JsonRead<JsonMembers<Value>> read_bounded(std::string_view text, std::size_t max_depth,
                                          Bound bound) {
    const auto refuse = [](JsonRefusal::Kind kind, std::string description) {
        return tl::unexpected<JsonRefusal>(JsonRefusal{kind, std::move(description)});
    };
    // The JSON library takes a NUL byte for the end of its input and ignores what follows,
    // where JSON text can hold no NUL byte at all.
    if (text.find('\0') != std::string_view::npos)
        return refuse(JsonRefusal::Kind::NotJson, "the text holds a NUL byte");
    BoundedBuilder<Value> builder(max_depth, bound);
    bool read = false;
    try {
        read = Value::sax_parse(text.begin(), text.end(), &builder,
                                nlohmann::detail::input_format_t::json, /*strict=*/true,
                                /*ignore_comments=*/false);
    } catch (const nlohmann::detail::exception& error) {
        return refuse(JsonRefusal::Kind::NotJson, error.what());
    }
    if (!read)
        return refuse(JsonRefusal::Kind::NotJson, builder.error());
    if (builder.too_deep())
        return refuse(JsonRefusal::Kind::TooDeep,
                      "the value nests deeper than " + std::to_string(max_depth) + " levels");
    return JsonMembers<Value>{builder.take_value(), builder.take_refused_members()};
}

} // namespace

template <typename Value> JsonRead<Value> read_json(std::string_view text, std::size_t max_depth) {
    auto read = read_bounded<Value>(text, max_depth, Bound::WholeValue);
    if (!read)
        return tl::unexpected(std::move(read).error());
    return std::move(read->value);
}

template <typename Value>
JsonRead<JsonMembers<Value>> read_json_members(std::string_view text, std::size_t max_depth) {
    return read_bounded<Value>(text, max_depth, Bound::PerMember);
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

template JsonRead<nlohmann::json> read_json(std::string_view, std::size_t);
template JsonRead<nlohmann::ordered_json> read_json(std::string_view, std::size_t);
template JsonRead<JsonMembers<nlohmann::json>> read_json_members(std::string_view, std::size_t);
template JsonRead<JsonMembers<nlohmann::ordered_json>> read_json_members(std::string_view,
                                                                         std::size_t);

} // namespace zr
