#include "release/manifest.h"

#include "base/utf8.h"

#include <cctype>
#include <charconv>
#include <set>
#include <vector>

namespace zr::release {

namespace {

// A reader of its own rather than the JSON library's: the library refuses some well-formed
// JSON (a number too large for a double, a lone surrogate escape), and an ignored key must
// not make the manifest unreadable whatever its value. It also tells a key given twice and
// a number's exact form, which the library's document model folds away. Only the values of
// version, size and signature are converted; everything else is only checked to be JSON.
// Nesting is tracked on a stack of its own, so a deep ignored value cannot exhaust ours.
class ManifestReader {
public:
    explicit ManifestReader(std::string_view text) : m_text(text) {}

    std::optional<Release> read() {
        skip_space();
        bool read = false;
        if (take('{'))
            read = read_object();
        else if (take('['))
            read = read_array();
        skip_space();
        if (!read || m_position != m_text.size())
            return std::nullopt;
        return m_release;
    }

private:
    enum class Field { Version, Size, Signature };

    // RFC 8259 objects at the top: keys once each, the three fields among them.
    bool read_object() {
        std::set<std::string> keys;
        bool has[3] = {};
        skip_space();
        if (!take('}')) {
            do {
                skip_space();
                std::string key;
                if (!read_string(&key, nullptr) || !keys.insert(key).second)
                    return false;
                skip_space();
                if (!take(':'))
                    return false;
                skip_space();
                const auto field = key == "version"     ? std::optional(Field::Version)
                                   : key == "size"      ? std::optional(Field::Size)
                                   : key == "signature" ? std::optional(Field::Signature)
                                                        : std::nullopt;
                if (field ? !read_field(*field) : !skip_value())
                    return false;
                if (field)
                    has[static_cast<int>(*field)] = true;
                skip_space();
            } while (take(','));
            if (!take('}'))
                return false;
        }
        return has[0] && has[1] && has[2];
    }

    // The array form: exactly version, size and signature, in this order.
    bool read_array() {
        for (Field field : {Field::Version, Field::Size, Field::Signature}) {
            skip_space();
            if (!read_field(field))
                return false;
            skip_space();
            if (!take(field == Field::Signature ? ']' : ','))
                return false;
        }
        return true;
    }

    bool read_field(Field field) {
        if (field == Field::Size) {
            std::string_view number;
            if (!read_number(&number))
                return false;
            // A plain unsigned integer only: no sign, fraction or exponent, at most 2^64 - 1.
            const auto converted =
                std::from_chars(number.data(), number.data() + number.size(), m_release.size);
            return converted.ec == std::errc() && converted.ptr == number.data() + number.size();
        }
        bool lone_surrogate = false;
        std::string& text = field == Field::Version ? m_release.version : m_release.signature;
        // A lone surrogate has no UTF-8 form: such a version or signature is not text.
        return read_string(&text, &lone_surrogate) && !lone_surrogate;
    }

    // Any value, checked and dropped.
    bool skip_value() {
        std::vector<char> open; // the closing bracket of each container we are in
        for (;;) {
            skip_space();
            // A value starts here.
            if (take('{') || take('[')) {
                const char closing = m_text[m_position - 1] == '{' ? '}' : ']';
                skip_space();
                if (!take(closing)) {
                    open.push_back(closing);
                    if (closing == '}' && !skip_key())
                        return false;
                    continue;
                }
            } else if (!skip_scalar()) {
                return false;
            }
            // A value ended here: close what ends with it, then go on with the next element.
            for (;;) {
                if (open.empty())
                    return true;
                skip_space();
                if (take(',')) {
                    if (open.back() == '}' && !skip_key())
                        return false;
                    break;
                }
                if (!take(open.back()))
                    return false;
                open.pop_back();
            }
        }
    }

    bool skip_key() {
        skip_space();
        if (!read_string(nullptr, nullptr))
            return false;
        skip_space();
        return take(':');
    }

    // A string, a number or a word, told apart by the first byte: a broken value is refused as
    // what it began as, never read again as something else from where that reading stopped.
    bool skip_scalar() {
        if (m_position >= m_text.size())
            return false;
        switch (m_text[m_position]) {
        case '"':
            return read_string(nullptr, nullptr);
        case 't':
            return take_word("true");
        case 'f':
            return take_word("false");
        case 'n':
            return take_word("null");
        default: {
            std::string_view number;
            return read_number(&number);
        }
        }
    }

    // Each reader below that fails leaves the reading position where it found it.

    // A string at the reading position, its escapes decoded into `out` (when given). A lone
    // surrogate escape is kept as its three-byte generalised UTF-8 form, which no UTF-8 text
    // holds, so that two keys compare equal exactly when their code units do; `lone` (when
    // given) says whether there was one.
    bool read_string(std::string* out, bool* lone) {
        const std::size_t start = m_position;
        return read_string_here(out, lone) || fail_at(start);
    }

    bool read_string_here(std::string* out, bool* lone) {
        if (!take('"'))
            return false;
        for (;;) {
            if (m_position >= m_text.size())
                return false;
            const auto byte = static_cast<unsigned char>(m_text[m_position]);
            if (byte == '"') {
                ++m_position;
                return true;
            }
            if (byte < 0x20)
                return false;
            if (byte == '\\') {
                if (!read_escape(out, lone))
                    return false;
            } else if (byte < 0x80) {
                append(out, byte);
                ++m_position;
            } else if (!read_utf8(out)) {
                return false;
            }
        }
    }

    bool read_escape(std::string* out, bool* lone) {
        ++m_position; // the backslash
        if (m_position >= m_text.size())
            return false;
        const char kind = m_text[m_position++];
        const std::string_view simple = "\"\\/bfnrt";
        const std::string_view meaning = "\"\\/\b\f\n\r\t";
        if (const auto at = simple.find(kind); at != std::string_view::npos) {
            append(out, static_cast<unsigned char>(meaning[at]));
            return true;
        }
        if (kind != 'u')
            return false;
        std::uint32_t unit = 0;
        if (!read_hex4(&unit))
            return false;
        if (unit >= 0xD800 && unit <= 0xDBFF && m_text.substr(m_position, 2) == "\\u") {
            const std::size_t before = m_position;
            m_position += 2;
            std::uint32_t low = 0;
            if (!read_hex4(&low))
                return false;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                return true;
            }
            m_position = before; // the next escape stands on its own
        }
        if (unit >= 0xD800 && unit <= 0xDFFF && lone != nullptr)
            *lone = true;
        append_code_point(out, unit);
        return true;
    }

    bool read_hex4(std::uint32_t* unit) {
        if (m_position + 4 > m_text.size())
            return false;
        const char* begin = m_text.data() + m_position;
        // Exactly four hexadecimal digits; from_chars alone would also take fewer.
        for (int i = 0; i < 4; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(begin[i])))
                return false;
        std::from_chars(begin, begin + 4, *unit, 16);
        m_position += 4;
        return true;
    }

    // One UTF-8 encoded character outside the ASCII range: no overlong form, no surrogate,
    // nothing above U+10FFFF.
    bool read_utf8(std::string* out) {
        const std::size_t length = utf8_sequence_length(m_text.substr(m_position));
        if (length == 0)
            return false;
        if (out != nullptr)
            out->append(m_text.substr(m_position, length));
        m_position += length;
        return true;
    }

    // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?, of any size.
    bool read_number(std::string_view* number) {
        const std::size_t start = m_position;
        take('-');
        if (!take('0')) {
            if (!digits())
                return fail_at(start);
        }
        if (take('.') && !digits())
            return fail_at(start);
        if (take('e') || take('E')) {
            if (!take('+'))
                take('-');
            if (!digits())
                return fail_at(start);
        }
        *number = m_text.substr(start, m_position - start);
        return true;
    }

    // One or more decimal digits.
    bool digits() {
        const std::size_t start = m_position;
        while (m_position < m_text.size() && m_text[m_position] >= '0' && m_text[m_position] <= '9')
            ++m_position;
        return m_position > start;
    }

    bool fail_at(std::size_t position) {
        m_position = position;
        return false;
    }

    bool take_word(std::string_view word) {
        if (m_text.substr(m_position, word.size()) != word)
            return false;
        m_position += word.size();
        return true;
    }

    bool take(char expected) {
        if (m_position >= m_text.size() || m_text[m_position] != expected)
            return false;
        ++m_position;
        return true;
    }

    // JSON's white space: space, tab, line feed, carriage return (a byte-order mark is not).
    void skip_space() {
        while (m_position < m_text.size() &&
               (m_text[m_position] == ' ' || m_text[m_position] == '\t' ||
                m_text[m_position] == '\n' || m_text[m_position] == '\r'))
            ++m_position;
    }

    static void append(std::string* out, unsigned char byte) {
        if (out != nullptr)
            out->push_back(static_cast<char>(byte));
    }

    static void append_code_point(std::string* out, std::uint32_t code) {
        if (out == nullptr)
            return;
        if (code < 0x80) {
            out->push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (code >> 6)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (code >> 12)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (code >> 18)));
            out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    std::string_view m_text;
    std::size_t m_position{};
    Release m_release;
};

} // namespace

std::optional<Release> parse_manifest(std::string_view body) {
    return ManifestReader(body).read();
}

nlohmann::ordered_json release_to_json(const Release& release) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["version"] = release.version;
    json["size"] = release.size;
    json["signature"] = release.signature;
    return json;
}

} // namespace zr::release
