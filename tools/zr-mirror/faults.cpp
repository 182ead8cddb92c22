#include "faults.h"

#include "server.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <unistd.h>

namespace zr::mirror {

namespace {

// "414263" as "ABc"; nothing for an odd length or a character that is not a hex digit.
std::optional<std::string> parse_hex(std::string_view text) {
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t at = 0; at < text.size(); at += 2) {
        unsigned value = 0;
        const auto [end, error] =
            std::from_chars(text.data() + at, text.data() + at + 2, value, 16);
        if (error != std::errc() || end != text.data() + at + 2)
            return std::nullopt;
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

int status_of(const Fault& fault) {
    return static_cast<int>(fault.number);
}

// The answers given instead of the file.

std::optional<bool> refuse(Exchange&, const Fault&) {
    return false;
}

std::optional<bool> answer_status(Exchange& exchange, const Fault& fault) {
    if (fault.number == 204 || fault.number == 304) // statuses that carry no body
        return exchange.stream.write(head_text(status_of(fault), "Status", {}, exchange.close)) &&
               !exchange.close;
    return exchange.simple(status_of(fault), "Status", {"Content-Type: text/plain"},
                           "status " + std::to_string(fault.number) + "\n");
}

std::optional<bool> delay_head(Exchange&, const Fault& fault) {
    sleep_ms(fault.number);
    return std::nullopt;
}

// The test that started the mirror lets the request go by writing the file: a wait for a
// point the test chooses rather than for a time.
std::optional<bool> hold(Exchange& exchange, const Fault& fault) {
    const std::string gate = std::string(exchange.folder) + "/" + fault.text;
    while (::access(gate.c_str(), F_OK) != 0)
        sleep_ms(10);
    return std::nullopt;
}

std::optional<bool> redirect_chain(Exchange& exchange, const Fault& fault) {
    if (exchange.hop() >= fault.number)
        return std::nullopt;
    return exchange.simple(302, "Found", {exchange.next_hop_location()}, "");
}

std::optional<bool> redirect_loop(Exchange& exchange, const Fault&) {
    return exchange.simple(302, "Found", {"Location: " + exchange.request.path}, "");
}

std::optional<bool> redirect_to(Exchange& exchange, const Fault& fault) {
    return exchange.simple(302, "Found", {"Location: " + fault.text}, "");
}

std::optional<bool> html_page(Exchange& exchange, const Fault&) {
    return exchange.simple(
        200, "OK", {"Content-Type: text/html; charset=utf-8"},
        "<!DOCTYPE html>\n<html><head><title>Mirror</title></head>"
        "<body><h1>Welcome</h1><p>Nothing to download here.</p></body></html>\n");
}

std::optional<bool> endless(Exchange& exchange, const Fault&) {
    if (!exchange.stream.write(head_text(200, "OK", {"Transfer-Encoding: chunked"}, true)))
        return false;
    const std::string zeros(k_piece, '\0');
    while (send_chunk(exchange.stream, zeros)) {
    }
    return false;
}

std::optional<bool> status_stall(Exchange& exchange, const Fault& fault) {
    if (exchange.stream.write(
            head_text(status_of(fault), "Status", {"Content-Length: 4000"}, exchange.close)))
        exchange.stream.wait_for_close();
    return false;
}

std::optional<bool> redirect_stall(Exchange& exchange, const Fault& fault) {
    if (exchange.hop() >= fault.number)
        return std::nullopt;
    if (exchange.stream.write(head_text(
            302, "Found", {exchange.next_hop_location(), "Content-Length: 4000"}, exchange.close)))
        exchange.stream.wait_for_close();
    return false;
}

std::optional<bool> slow_redirects(Exchange& exchange, const Fault& fault) {
    sleep_ms(fault.number);
    return exchange.simple(302, "Found", {exchange.next_hop_location()}, "");
}

std::optional<bool> head_trickle(Exchange& exchange, const Fault& fault) {
    if (!exchange.stream.write("HTTP/1.1 200 OK\r\n"))
        return false;
    for (std::uint64_t line = 0;; ++line) {
        sleep_ms(fault.number);
        if (!exchange.stream.write("X-Trickle-" + std::to_string(line) + ": a\r\n"))
            return false;
    }
}

std::optional<bool> interim(Exchange& exchange, const Fault& fault) {
    for (;;) {
        if (!exchange.stream.write("HTTP/1.1 103 Early Hints\r\nLink: </dl/>; rel=preload\r\n\r\n"))
            return false;
        sleep_ms(fault.number);
    }
}

std::optional<bool> locations(Exchange& exchange, const Fault& fault) {
    std::vector<std::string> headers;
    for (const std::string& location : fault.locations)
        headers.push_back("Location: " + location);
    return exchange.simple(302, "Found", std::move(headers), "");
}

std::optional<bool> echo(Exchange& exchange, const Fault&) {
    return exchange.simple(200, "OK", {"Content-Type: text/plain"}, exchange.request.head);
}

// The changes to the file's head.

void send_part(FileAnswer& served, Exchange&, const Fault& fault) {
    served.body = std::min(served.size, fault.number);
}

void send_part_and_close(FileAnswer& served, Exchange& exchange, const Fault& fault) {
    send_part(served, exchange, fault);
    exchange.close = true;
}

void frame_chunked(FileAnswer& served, Exchange&, const Fault&) {
    served.framing = "Transfer-Encoding: chunked";
}

void frame_gzip_chunked(FileAnswer& served, Exchange&, const Fault&) {
    served.framing = "Transfer-Encoding: gzip, chunked";
}

void frame_as_given(FileAnswer& served, Exchange&, const Fault& fault) {
    served.framing = "Transfer-Encoding: " + fault.text;
}

void state_length(FileAnswer& served, Exchange& exchange, const Fault& fault) {
    served.framing = "Content-Length: " + std::to_string(fault.number);
    exchange.close = true;
}

void state_gzip(FileAnswer& served, Exchange&, const Fault&) {
    served.extra_headers.emplace_back("Content-Encoding: gzip");
}

void add_big_header(FileAnswer& served, Exchange&, const Fault& fault) {
    served.extra_headers.push_back("X-Padding: " + std::string(fault.number, 'a'));
}

void add_header_lines(FileAnswer& served, Exchange&, const Fault& fault) {
    for (std::uint64_t line = 0; line < fault.number; ++line)
        served.extra_headers.push_back("X-Padding-" + std::to_string(line) + ": " +
                                       std::string(1000, 'a'));
}

// The bodies sent in place of the file as it is.

bool send_stall(Exchange& exchange, const FileAnswer& served, const Fault&) {
    if (exchange.stream.send_file(served.file, 0, served.body))
        exchange.stream.wait_for_close();
    return false;
}

bool send_chunks(Exchange& exchange, const FileAnswer& served, const Fault&) {
    std::vector<char> buffer(k_piece);
    for (std::uint64_t offset = 0; offset < served.size;) {
        const ssize_t got =
            ::pread(served.file, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (got <= 0 || !send_chunk(exchange.stream,
                                    std::string_view(buffer.data(), static_cast<std::size_t>(got))))
            return false;
        offset += static_cast<std::uint64_t>(got);
    }
    return exchange.stream.write("0\r\n\r\n") && !exchange.close;
}

bool send_one_chunked(Exchange& exchange, const FileAnswer& served, const Fault&) {
    return send_chunked(exchange.stream, read_whole(served.file, served.size)) &&
           exchange.stream.write("\r\n") && !exchange.close;
}

bool send_gzip_chunked(Exchange& exchange, const FileAnswer& served, const Fault&) {
    return send_chunked(exchange.stream, gzip_stored(read_whole(served.file, served.size))) &&
           exchange.stream.write("\r\n") && !exchange.close;
}

bool send_endless_trailers(Exchange& exchange, const FileAnswer& served, const Fault& fault) {
    if (!send_chunked(exchange.stream, read_whole(served.file, served.size)))
        return false;
    for (std::uint64_t line = 0;; ++line) {
        if (!exchange.stream.write("X-Trailer-" + std::to_string(line) + ": " +
                                   std::string(100, 'a') + "\r\n"))
            return false;
        sleep_ms(fault.number);
    }
}

bool send_chunk_trickle(Exchange& exchange, const FileAnswer& served, const Fault& fault) {
    // The size line's extension is no body byte: a client that waits for body bytes
    // within a time-out sees none until the whole line has come.
    char line[32];
    std::snprintf(line, sizeof line, "%llx;x=", static_cast<unsigned long long>(served.size));
    if (!exchange.stream.write(line))
        return false;
    for (int extension = 0; extension < 30; ++extension) {
        sleep_ms(fault.number);
        if (!exchange.stream.write("a"))
            return false;
    }
    return exchange.stream.write("\r\n") &&
           exchange.stream.write(read_whole(served.file, served.size)) &&
           exchange.stream.write("\r\n0\r\n\r\n") && !exchange.close;
}

bool send_trickle(Exchange& exchange, const FileAnswer& served, const Fault& fault) {
    for (std::uint64_t offset = 0; offset < served.size; ++offset) {
        if (offset > 0)
            sleep_ms(fault.number);
        if (!exchange.stream.send_file(served.file, offset, 1))
            return false;
    }
    return !exchange.close;
}

using enum Argument;

// Every fault mode, in the order of the help text. A new fault is one entry here.
// clang-format off
constexpr FaultKind k_kinds[] = {
    {"refuse",          None,     "",          "close the connection at once without answering",
     refuse,          nullptr,             nullptr},
    {"status",          Number,   "N",         "answer status N with a short text body",
     answer_status,   nullptr,             nullptr},
    {"delay-head",      Number,   "MS",        "wait MS milliseconds before sending the head, then serve normally",
     delay_head,      nullptr,             nullptr},
    {"hold",            Text,     "NAME",      "wait before the head until the file NAME exists in the served folder, then\n"
                                               "serve normally",
     hold,            nullptr,             nullptr},
    {"stall",           Number,   "BYTES",     "state the full length, send BYTES of the body, then send nothing more",
     nullptr,         send_part,           send_stall},
    {"cut",             Number,   "BYTES",     "state the full length, send BYTES of the body, then close",
     nullptr,         send_part_and_close, nullptr},
    {"chunked",         None,     "",          "send the file chunked, without Content-Length",
     nullptr,         frame_chunked,       send_chunks},
    {"length",          Number,   "N",         "state Content-Length N whatever the file's size, send the file, close",
     nullptr,         state_length,        nullptr},
    {"redirect",        Number,   "N",         "a chain of N redirects (302, ?hop=K) before the file is served",
     redirect_chain,  nullptr,             nullptr},
    {"redirect-loop",   None,     "",          "redirect to the same address forever",
     redirect_loop,   nullptr,             nullptr},
    {"redirect-to",     Text,     "URL",       "redirect (302) to URL",
     redirect_to,     nullptr,             nullptr},
    {"html",            None,     "",          "answer 200 with an HTML page instead of the file",
     html_page,       nullptr,             nullptr},
    {"trickle",         Number,   "MS",        "state the full length and send one body byte every MS milliseconds",
     nullptr,         nullptr,             send_trickle},
    {"endless",         None,     "",          "answer 200 chunked with zero bytes forever",
     endless,         nullptr,             nullptr},
    {"encoding",        None,     "",          "add \"Content-Encoding: gzip\" to the head (the body is unchanged)",
     nullptr,         state_gzip,          nullptr},
    {"big-headers",     Number,   "BYTES",     "add a header line of BYTES padding characters",
     nullptr,         add_big_header,      nullptr},
    {"header-lines",    Number,   "N",         "add N header lines of 1,000 padding characters each",
     nullptr,         add_header_lines,    nullptr},
    {"status-stall",    Number,   "N",         "answer status N stating a body of 4,000 bytes that never comes",
     status_stall,    nullptr,             nullptr},
    {"redirect-stall",  Number,   "N",         "a chain of N redirects (302, ?hop=K), each stating a body of 4,000\n"
                                               "bytes that never comes, before the file is served",
     redirect_stall,  nullptr,             nullptr},
    {"slow-redirects",  Number,   "MS",        "redirects (302, ?hop=K) without end, each head sent after MS ms",
     slow_redirects,  nullptr,             nullptr},
    {"head-trickle",    Number,   "MS",        "send the head one header line every MS milliseconds, never ending it",
     head_trickle,    nullptr,             nullptr},
    {"interim",         Number,   "MS",        "send interim heads (103 Early Hints) without end, one every MS ms",
     interim,         nullptr,             nullptr},
    {"trailers",        Number,   "MS",        "send the file chunked, then trailer lines without end, one every MS ms",
     nullptr,         frame_chunked,       send_endless_trailers},
    {"gzip-chunked",    None,     "",          "send the file gzip-compressed, as \"Transfer-Encoding: gzip, chunked\"",
     nullptr,         frame_gzip_chunked,  send_gzip_chunked},
    {"transfer-coding", Text,     "TEXT",      "state \"Transfer-Encoding: TEXT\" and send the file chunked as it is",
     nullptr,         frame_as_given,      send_one_chunked},
    {"chunk-trickle",   Number,   "MS",        "send the file as one chunk whose size line carries an extension of 30\n"
                                               "bytes sent one every MS milliseconds, then the chunk and the last chunk",
     nullptr,         frame_chunked,       send_chunk_trickle},
    {"locations",       HexList,  "HEX[,HEX]", "redirect (302) with one Location header per HEX, each the header's\n"
                                               "value as hexadecimal bytes (so that any byte, NUL included, can be sent)",
     locations,       nullptr,             nullptr},
    {"echo",            None,     "",          "answer 200 with the request's head as the body",
     echo,            nullptr,             nullptr},
};
// clang-format on

} // namespace

std::optional<Fault> parse_fault(std::string_view given) {
    const auto colon = given.find(':');
    const std::string_view name = given.substr(0, colon);
    const std::string_view argument =
        colon == std::string_view::npos ? "" : given.substr(colon + 1);
    const auto kind = std::find_if(std::begin(k_kinds), std::end(k_kinds),
                                   [&](const FaultKind& entry) { return entry.name == name; });
    if (kind == std::end(k_kinds))
        return std::nullopt;
    Fault fault{.kind = kind, .number = 0, .text = {}, .locations = {}};
    switch (kind->argument) {
    case None:
        if (colon != std::string_view::npos)
            return std::nullopt;
        return fault;
    case Number: {
        const auto value = parse_number(argument);
        if (!value)
            return std::nullopt;
        fault.number = *value;
        return fault;
    }
    case Text:
        if (argument.empty())
            return std::nullopt;
        fault.text = std::string(argument);
        return fault;
    case HexList:
        for (std::string_view rest = argument;;) {
            const auto comma = rest.find(',');
            const auto value = parse_hex(rest.substr(0, comma));
            if (!value)
                return std::nullopt;
            fault.locations.push_back(*value);
            if (comma == std::string_view::npos)
                return fault;
            rest.remove_prefix(comma + 1);
        }
    }
    return std::nullopt;
}

bool refuses_connections(const Fault& fault) {
    return fault.kind != nullptr && fault.kind->name == "refuse";
}

std::string fault_help() {
    // The usage stands in a column of 22 characters after a two-space indent; a description's
    // continuation lines start below its first.
    constexpr std::size_t k_column = 22;
    const std::string indent(2 + k_column, ' ');
    std::string help;
    for (const FaultKind& kind : k_kinds) {
        std::string usage(kind.name);
        if (!kind.argument_name.empty())
            usage.append(":").append(kind.argument_name);
        usage.resize(std::max(usage.size() + 1, k_column), ' ');
        help += "  " + usage;
        for (std::string_view rest = kind.help;;) {
            const auto newline = rest.find('\n');
            help.append(rest.substr(0, newline)).append("\n");
            if (newline == std::string_view::npos)
                break;
            rest.remove_prefix(newline + 1);
            help += indent;
        }
    }
    return help;
}

} // namespace zr::mirror
