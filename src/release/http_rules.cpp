#include "release/http_rules.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace zr::release::http {

namespace {

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

std::string_view trim(std::string_view text, std::string_view blanks) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// An absolute or relative address split as RFC 3986 appendix B does; `has_*` tell an empty
// part from a missing one, which the resolution tells apart.
struct Reference {
    std::string_view scheme;
    bool has_authority{};
    std::string_view authority;
    std::string_view path;
    bool has_query{};
    std::string_view query;
};

bool is_scheme(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front())))
        return false;
    return std::ranges::all_of(text, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

Reference split(std::string_view text) {
    Reference reference;
    text = text.substr(0, text.find('#'));
    if (const auto colon = text.find_first_of(":/?");
        colon != std::string_view::npos && text[colon] == ':' && is_scheme(text.substr(0, colon))) {
        reference.scheme = text.substr(0, colon);
        text.remove_prefix(colon + 1);
    }
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        const auto end = text.find_first_of("/?");
        reference.has_authority = true;
        reference.authority = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end);
    }
    const auto question = text.find('?');
    reference.path = text.substr(0, question);
    if (question != std::string_view::npos) {
        reference.has_query = true;
        reference.query = text.substr(question + 1);
    }
    return reference;
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view input) {
    std::string output;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./") || input.starts_with("/./")) {
            input.remove_prefix(2); // "/./" leaves "/"
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            const auto slash = output.rfind('/');
            output.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            const auto next = input.find('/', input.starts_with('/') ? 1 : 0);
            output.append(input.substr(0, next));
            input = next == std::string_view::npos ? std::string_view() : input.substr(next);
        }
    }
    return output;
}

// RFC 3986 section 5.2.3, for a base that has an authority.
std::string merge(const Reference& base, std::string_view path) {
    if (base.has_authority && base.path.empty())
        return "/" + std::string(path);
    const auto slash = base.path.rfind('/');
    if (slash == std::string_view::npos)
        return std::string(path);
    return std::string(base.path.substr(0, slash + 1)) + std::string(path);
}

// The bytes a Location may carry that cannot stand in a request line.
std::string encode_unsafe(std::string_view text) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f) {
            out.push_back('%');
            out.push_back(k_hex[byte >> 4]);
            out.push_back(k_hex[byte & 0xf]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace

HeadKind head_kind(long status, bool has_location) {
    // 101 is no interim head here: nothing asked to switch protocols, so it is a final status
    // like any other outside 2xx.
    if (status >= 100 && status <= 199 && status != 101)
        return HeadKind::Interim;
    if (status >= 300 && status <= 399 && has_location)
        return HeadKind::Redirect;
    if (status >= 200 && status <= 299)
        return HeadKind::Success;
    return HeadKind::Failure;
}

bool acceptable_codings(std::string_view codings) {
    int chunked = 0;
    while (!codings.empty()) {
        const auto comma = codings.find(',');
        const std::string_view coding = trim(codings.substr(0, comma), " \t");
        codings = comma == std::string_view::npos ? std::string_view() : codings.substr(comma + 1);
        if (coding.empty())
            continue; // an empty list element
        if (!equal_ignoring_case(coding, "chunked"))
            return false;
        ++chunked;
    }
    return chunked <= 1;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    value = trim(value, " \t\r\n");
    if (value.empty())
        return std::nullopt;
    std::uint64_t number = 0;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}

bool starts_with_name(std::string_view line, std::string_view name) {
    return line.size() >= name.size() && equal_ignoring_case(line.substr(0, name.size()), name);
}

std::string_view header_value(std::string_view line, std::size_t name_length) {
    return trim(line.substr(std::min(name_length, line.size())), " \t\r\n");
}

std::optional<std::string> redirect_target(std::string_view from, std::string_view location) {
    // A NUL ends the value for any C-string reader on the way (the system's header parser
    // among them), so the address that would be followed is not the one the server sent.
    if (location.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string encoded = encode_unsafe(trim(location, " \t"));
    const Reference base = split(from);
    const Reference reference = split(encoded);
    if (base.scheme.empty() || !base.has_authority)
        return std::nullopt;

    // RFC 3986 section 5.2.2, without the fragment, which no request carries.
    std::string scheme;
    std::string_view authority;
    std::string path;
    std::optional<std::string_view> query;
    if (!reference.scheme.empty()) {
        scheme = reference.scheme;
        if (!reference.has_authority)
            return std::nullopt; // "http:path" names no server
        authority = reference.authority;
        path = remove_dot_segments(reference.path);
    } else {
        scheme = base.scheme;
        if (reference.has_authority) {
            authority = reference.authority;
            path = remove_dot_segments(reference.path);
        } else {
            authority = base.authority;
            if (reference.path.empty()) {
                path = base.path;
                if (!reference.has_query && base.has_query)
                    query = base.query;
            } else if (reference.path.starts_with('/')) {
                path = remove_dot_segments(reference.path);
            } else {
                path = remove_dot_segments(merge(base, reference.path));
            }
        }
    }
    if (reference.has_query)
        query = reference.query;
    std::ranges::transform(scheme, scheme.begin(), ascii_lower);
    if ((scheme != "http" && scheme != "https") || authority.empty())
        return std::nullopt;
    // User information in a redirect would be sent to its host as credentials that the
    // mirror, not the program, chose; RFC 9110 section 4.2.4 has a recipient treat it as an
    // error, as it is mostly there to disguise the host.
    if (authority.find('@') != std::string_view::npos)
        return std::nullopt;
    std::string target = scheme + "://" + std::string(authority) + (path.empty() ? "/" : path);
    if (query)
        target.append("?").append(*query);
    return target;
}

} // namespace zr::release::http
