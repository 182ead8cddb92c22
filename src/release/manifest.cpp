#include "release/manifest.h"

#include <exception>
#include <set>

namespace zr::release {

namespace {

enum class Field { none, version, size, signature, ignored };
enum class Kind { null, boolean, integer, unsigned_integer, fraction, string, binary };

// A SAX reader rather than a DOM, because the DOM cannot tell a key given twice (the last
// one wins) nor "-0" or "1e3" from a plain unsigned integer once parsed.
class ManifestReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<Release> result() const {
        if (!m_has_version || !m_has_size || !m_has_signature)
            return std::nullopt;
        if (m_array && m_index != 3)
            return std::nullopt;
        return m_release;
    }

    bool null() override { return value(Kind::null, nullptr, 0); }
    bool boolean(bool) override { return value(Kind::boolean, nullptr, 0); }
    bool number_integer(number_integer_t) override { return value(Kind::integer, nullptr, 0); }
    bool number_unsigned(number_unsigned_t number) override {
        return value(Kind::unsigned_integer, nullptr, number);
    }
    bool number_float(number_float_t, const string_t&) override {
        return value(Kind::fraction, nullptr, 0);
    }
    bool string(string_t& text) override { return value(Kind::string, &text, 0); }
    bool binary(binary_t&) override { return value(Kind::binary, nullptr, 0); }

    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        if (m_depth != 1)
            return true; // a key inside an ignored value
        if (!m_keys.insert(name).second)
            return false;
        m_pending = name == "version"     ? Field::version
                    : name == "size"      ? Field::size
                    : name == "signature" ? Field::signature
                                          : Field::ignored;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // Which field the value starting now at depth 1 fills.
    Field next_field() {
        if (!m_array)
            return std::exchange(m_pending, Field::none);
        switch (m_index++) {
        case 0:
            return Field::version;
        case 1:
            return Field::size;
        case 2:
            return Field::signature;
        default:
            return Field::none; // a fourth element
        }
    }

    bool value(Kind kind, string_t* text, std::uint64_t number) {
        if (m_depth == 0)
            return false; // a bare scalar instead of an object or array
        if (m_depth > 1)
            return true; // inside an ignored value
        switch (next_field()) {
        case Field::ignored:
            return true;
        case Field::version:
            if (kind != Kind::string)
                return false;
            m_release.version = std::move(*text);
            m_has_version = true;
            return true;
        case Field::signature:
            if (kind != Kind::string)
                return false;
            m_release.signature = std::move(*text);
            m_has_signature = true;
            return true;
        case Field::size:
            if (kind != Kind::unsigned_integer)
                return false;
            m_release.size = number;
            m_has_size = true;
            return true;
        case Field::none:
            return false;
        }
        return false;
    }

    bool open(bool array) {
        if (m_depth == 0) {
            m_array = array;
            m_depth = 1;
            return true;
        }
        if (m_depth == 1 && next_field() != Field::ignored)
            return false; // a container where version, size or signature belongs
        ++m_depth;
        return true;
    }

    bool close() {
        --m_depth;
        return true;
    }

    int m_depth{};
    bool m_array{};
    std::size_t m_index{};
    Field m_pending{Field::none};
    std::set<std::string> m_keys;
    Release m_release;
    bool m_has_version{}, m_has_size{}, m_has_signature{};
};

} // namespace

std::optional<Release> parse_manifest(std::string_view body) {
    // The JSON library would skip a leading byte-order mark; it is not white space.
    if (body.starts_with("\xEF\xBB\xBF"))
        return std::nullopt;
    // It would also take a NUL byte for the end of the input and ignore whatever follows,
    // where JSON text can hold no NUL byte at all.
    if (body.find('\0') != std::string_view::npos)
        return std::nullopt;
    ManifestReader reader;
    try {
        // strict: text after the value is an error.
        if (!nlohmann::json::sax_parse(body.begin(), body.end(), &reader,
                                       nlohmann::json::input_format_t::json, true, false))
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return reader.result();
}

nlohmann::ordered_json release_to_json(const Release& release) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["version"] = release.version;
    json["size"] = release.size;
    json["signature"] = release.signature;
    return json;
}

} // namespace zr::release
