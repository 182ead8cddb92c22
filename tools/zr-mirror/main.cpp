// zr-mirror: a loopback mirror for tests and demos. It serves a folder over HTTP/1.1 (or
// HTTPS with a given certificate) on 127.0.0.1 and can misbehave on purpose, per path or for
// every path, so that the installer's handling of broken mirrors can be exercised for real.

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Bodies are read from disk and sent in pieces of this size.
constexpr std::size_t k_piece = 64 * std::size_t{1024};

constexpr std::string_view k_help = R"(usage: zr-mirror [options] FOLDER
       zr-mirror [options] --root FOLDER

Serves the files below FOLDER on 127.0.0.1: a request for /dl/NAME answers FOLDER/dl/NAME.
The first line on standard output is "listening SCHEME://127.0.0.1:PORT", written once
connections are accepted. Runs until it is killed.

options:
  --root FOLDER         the folder to serve (or give it as the last argument)
  --port N              port to listen on; 0 (the default) picks a free one
  --cert FILE --key FILE
                        serve HTTPS with this certificate chain and private key (PEM)
  --fault MODE          misbehave this way on every path
  --fault PATH=MODE     misbehave this way on PATH only (e.g. /dl/ZarnithRemake.exe=cut:1000);
                        a path's own fault takes precedence over the one for every path
  --verbose             log each request on standard error

fault modes:
  refuse                close the connection at once without answering
  status:N              answer status N with a short text body
  delay-head:MS         wait MS milliseconds before sending the head, then serve normally
  stall:BYTES           state the full length, send BYTES of the body, then send nothing more
  cut:BYTES             state the full length, send BYTES of the body, then close
  chunked               send the file chunked, without Content-Length
  length:N              state Content-Length N whatever the file's size, send the file, close
  redirect:N            a chain of N redirects (302, ?hop=K) before the file is served
  redirect-loop         redirect to the same address forever
  redirect-to:URL       redirect (302) to URL
  html                  answer 200 with an HTML page instead of the file
  trickle:MS            state the full length and send one body byte every MS milliseconds
  endless               answer 200 chunked with zero bytes forever
  encoding              add "Content-Encoding: gzip" to the head (the body is unchanged)
  big-headers:BYTES     add a header line of BYTES padding characters
  header-lines:N        add N header lines of 1,000 padding characters each
  status-stall:N        answer status N stating a body of 4,000 bytes that never comes
  redirect-stall:N      a chain of N redirects (302, ?hop=K), each stating a body of 4,000
                        bytes that never comes, before the file is served
  slow-redirects:MS     redirects (302, ?hop=K) without end, each head sent after MS ms
  head-trickle:MS       send the head one header line every MS milliseconds, never ending it
  interim:MS            send interim heads (103 Early Hints) without end, one every MS ms
  trailers:MS           send the file chunked, then trailer lines without end, one every MS ms
  gzip-chunked          send the file gzip-compressed, as "Transfer-Encoding: gzip, chunked"
  transfer-coding:TEXT  state "Transfer-Encoding: TEXT" and send the file chunked as it is
  chunk-trickle:MS      send the file as one chunk whose size line carries an extension of 30
                        bytes sent one every MS milliseconds, then the chunk and the last chunk
  locations:HEX[,HEX]   redirect (302) with one Location header per HEX, each the header's
                        value as hexadecimal bytes (so that any byte, NUL included, can be sent)
  echo                  answer 200 with the request's head as the body
)";

enum class Mode {
    none,
    refuse,
    status,
    delay_head,
    stall,
    cut,
    chunked,
    length,
    redirect,
    redirect_loop,
    redirect_to,
    html,
    trickle,
    endless,
    encoding,
    big_headers,
    header_lines,
    status_stall,
    redirect_stall,
    head_trickle,
    slow_redirects,
    interim,
    trailers,
    gzip_chunked,
    transfer_coding,
    chunk_trickle,
    locations,
    echo,
};

struct Fault {
    Mode mode{Mode::none};
    std::uint64_t number{};
    std::string url;                    // redirect-to's address, transfer-coding's text
    std::vector<std::string> locations; // locations' header values, as bytes
};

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

std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::optional<Fault> parse_fault(std::string_view text) {
    const auto colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    const std::string_view argument = colon == std::string_view::npos ? "" : text.substr(colon + 1);
    struct Entry {
        std::string_view name;
        Mode mode;
        bool takes_number;
    };
    static constexpr Entry k_modes[] = {
        {"refuse", Mode::refuse, false},
        {"status", Mode::status, true},
        {"delay-head", Mode::delay_head, true},
        {"stall", Mode::stall, true},
        {"cut", Mode::cut, true},
        {"chunked", Mode::chunked, false},
        {"length", Mode::length, true},
        {"redirect", Mode::redirect, true},
        {"redirect-loop", Mode::redirect_loop, false},
        {"html", Mode::html, false},
        {"trickle", Mode::trickle, true},
        {"endless", Mode::endless, false},
        {"encoding", Mode::encoding, false},
        {"big-headers", Mode::big_headers, true},
        {"header-lines", Mode::header_lines, true},
        {"status-stall", Mode::status_stall, true},
        {"redirect-stall", Mode::redirect_stall, true},
        {"head-trickle", Mode::head_trickle, true},
        {"slow-redirects", Mode::slow_redirects, true},
        {"interim", Mode::interim, true},
        {"trailers", Mode::trailers, true},
        {"gzip-chunked", Mode::gzip_chunked, false},
        {"chunk-trickle", Mode::chunk_trickle, true},
        {"echo", Mode::echo, false},
    };
    if (name == "locations") {
        Fault fault{.mode = Mode::locations, .number = 0, .url = {}, .locations = {}};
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
    for (const auto& [text_name, mode] : {std::pair{"redirect-to", Mode::redirect_to},
                                          std::pair{"transfer-coding", Mode::transfer_coding}}) {
        if (name != text_name)
            continue;
        if (argument.empty())
            return std::nullopt;
        return Fault{.mode = mode, .number = 0, .url = std::string(argument), .locations = {}};
    }
    for (const Entry& entry : k_modes) {
        if (entry.name != name)
            continue;
        if (!entry.takes_number)
            return colon == std::string_view::npos
                       ? std::optional(
                             Fault{.mode = entry.mode, .number = 0, .url = {}, .locations = {}})
                       : std::nullopt;
        const auto number = parse_number(argument);
        if (!number)
            return std::nullopt;
        return Fault{.mode = entry.mode, .number = *number, .url = {}, .locations = {}};
    }
    return std::nullopt;
}

struct Options {
    std::string folder;
    std::uint16_t port{};
    std::string cert;
    std::string key;
    std::optional<Fault> every_path;
    std::map<std::string, Fault, std::less<>> by_path;
    bool verbose{};
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    ~FileDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct SslCtxDeleter {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// One client connection, plain or TLS.
class Stream {
public:
    Stream(FileDescriptor socket, SSL* ssl) : m_socket(std::move(socket)), m_ssl(ssl) {}

    long read(char* buffer, std::size_t size) {
        if (m_ssl) {
            const int got = SSL_read(m_ssl.get(), buffer,
                                     static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
            return got > 0 ? got : -1;
        }
        const ssize_t got = ::recv(m_socket.get(), buffer, size, 0);
        return got > 0 ? static_cast<long>(got) : -1;
    }

    bool write(std::string_view data) {
        while (!data.empty()) {
            long sent;
            if (m_ssl) {
                sent = SSL_write(m_ssl.get(), data.data(),
                                 static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
            } else {
                sent = static_cast<long>(
                    ::send(m_socket.get(), data.data(), data.size(), MSG_NOSIGNAL));
            }
            if (sent <= 0)
                return false;
            data.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Sends `count` bytes of `file` from `offset`: sendfile for plain connections (the fast
    // path the benchmarks rely on), large reads and TLS writes otherwise.
    bool send_file(int file, std::uint64_t offset, std::uint64_t count) {
        if (!m_ssl) {
            auto position = static_cast<off_t>(offset);
            while (count > 0) {
                const ssize_t sent = ::sendfile(m_socket.get(), file, &position,
                                                std::min<std::uint64_t>(count, 1 << 30));
                if (sent <= 0)
                    return false;
                count -= static_cast<std::uint64_t>(sent);
            }
            return true;
        }
        std::vector<char> buffer(1 << 20);
        while (count > 0) {
            const ssize_t got =
                ::pread(file, buffer.data(), std::min<std::uint64_t>(count, buffer.size()),
                        static_cast<off_t>(offset));
            if (got <= 0)
                return false;
            if (!write(std::string_view(buffer.data(), static_cast<std::size_t>(got))))
                return false;
            offset += static_cast<std::uint64_t>(got);
            count -= static_cast<std::uint64_t>(got);
        }
        return true;
    }

    // Waits until the client goes away, sending nothing.
    void wait_for_close() {
        char sink[4096];
        for (;;) {
            pollfd entry{.fd = m_socket.get(), .events = POLLIN, .revents = 0};
            if (::poll(&entry, 1, -1) < 0 && errno != EINTR)
                return;
            if (::recv(m_socket.get(), sink, sizeof sink, 0) <= 0)
                return;
        }
    }

private:
    FileDescriptor m_socket;
    std::unique_ptr<SSL, SslDeleter> m_ssl;
};

struct Request {
    std::string method;
    std::string path;  // without the query
    std::string query; // without "?"
    std::string head;  // the whole head as received, without the blank line
    bool close{};
};

// Reads one request head; nullopt when the client closed or sent something unreadable.
std::optional<Request> read_request(Stream& stream, std::string& pending) {
    constexpr std::size_t k_head_limit = 64 * std::size_t{1024};
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        if (pending.size() > k_head_limit)
            return std::nullopt;
        char buffer[16 * 1024];
        const long got = stream.read(buffer, sizeof buffer);
        if (got <= 0)
            return std::nullopt;
        pending.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string head = pending.substr(0, end);
    pending.erase(0, end + 4);

    Request request;
    const auto line_end = head.find("\r\n");
    const std::string line = head.substr(0, line_end);
    const auto first = line.find(' ');
    const auto second = line.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return std::nullopt;
    request.method = line.substr(0, first);
    std::string target = line.substr(first + 1, second - first - 1);
    const std::string version = line.substr(second + 1);
    const auto question = target.find('?');
    if (question != std::string::npos) {
        request.query = target.substr(question + 1);
        target.resize(question);
    }
    request.path = target;
    request.head = head;
    request.close = version != "HTTP/1.1";
    std::string lowered = head;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lowered.find("\r\nconnection: close") != std::string::npos)
        request.close = true;
    return request;
}

// The file for a request path, refusing anything that could leave the folder.
FileDescriptor open_served_file(const std::string& folder, const std::string& path,
                                std::uint64_t& size) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
        return FileDescriptor();
    std::size_t start = 1;
    while (start <= path.size()) {
        const auto slash = std::min(path.find('/', start), path.size());
        const std::string_view segment(path.data() + start, slash - start);
        if (segment == ".." || segment == ".")
            return FileDescriptor();
        start = slash + 1;
    }
    FileDescriptor file(::open((folder + path).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return FileDescriptor();
    size = static_cast<std::uint64_t>(status.st_size);
    return file;
}

std::string head_text(int status, std::string_view reason, const std::vector<std::string>& headers,
                      bool close) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const std::string& header : headers)
        head += header + "\r\n";
    if (close)
        head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

void sleep_ms(std::uint64_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool send_chunk(Stream& stream, std::string_view data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return stream.write(size) && stream.write(data) && stream.write("\r\n");
}

std::uint32_t crc32(std::string_view data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// `data` as a gzip member (RFC 1952) of stored deflate blocks: valid for every decoder, and
// needing no compression library.
std::string gzip_stored(std::string_view data) {
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    auto put16 = [&](std::size_t value) {
        out.push_back(static_cast<char>(value & 0xFF));
        out.push_back(static_cast<char>((value >> 8) & 0xFF));
    };
    std::size_t at = 0;
    do {
        const std::size_t length = std::min<std::size_t>(data.size() - at, 65535);
        out.push_back(at + length == data.size() ? '\x01' : '\x00'); // final block or not
        put16(length);
        put16(~length & 0xFFFF);
        out.append(data.substr(at, length));
        at += length;
    } while (at < data.size());
    const std::uint32_t crc = crc32(data);
    put16(crc & 0xFFFF);
    put16(crc >> 16);
    put16(data.size() & 0xFFFF);
    put16((data.size() >> 16) & 0xFFFF);
    return out;
}

// Sends `body` chunked, ending with the last chunk but without the empty line after it, so
// that trailers may follow.
bool send_chunked(Stream& stream, std::string_view body) {
    for (std::size_t at = 0; at < body.size(); at += k_piece)
        if (!send_chunk(stream, body.substr(at, k_piece)))
            return false;
    return stream.write("0\r\n");
}

std::string read_whole(int file, std::uint64_t size) {
    std::string data(size, '\0');
    for (std::uint64_t offset = 0; offset < size;) {
        const ssize_t got =
            ::pread(file, data.data() + offset, size - offset, static_cast<off_t>(offset));
        if (got <= 0)
            return {};
        offset += static_cast<std::uint64_t>(got);
    }
    return data;
}

// Answers one request. Returns whether the connection may carry another one.
bool answer(Stream& stream, const Options& options, const Request& request) {
    Fault fault;
    if (const auto found = options.by_path.find(request.path); found != options.by_path.end())
        fault = found->second;
    else if (options.every_path)
        fault = *options.every_path;
    if (options.verbose)
        std::fprintf(stderr, "zr-mirror: %s %s\n", request.method.c_str(), request.path.c_str());

    bool close = request.close;
    auto simple = [&](int status, std::string_view reason, std::vector<std::string> headers,
                      std::string_view body) {
        headers.push_back("Content-Length: " + std::to_string(body.size()));
        return stream.write(head_text(status, reason, headers, close)) &&
               (request.method == "HEAD" || stream.write(body)) && !close;
    };

    switch (fault.mode) {
    case Mode::refuse:
        return false;
    case Mode::status:
        if (fault.number == 204 || fault.number == 304) // statuses that carry no body
            return stream.write(head_text(static_cast<int>(fault.number), "Status", {}, close)) &&
                   !close;
        return simple(static_cast<int>(fault.number), "Status", {"Content-Type: text/plain"},
                      "status " + std::to_string(fault.number) + "\n");
    case Mode::delay_head:
        sleep_ms(fault.number);
        break;
    case Mode::redirect: {
        std::uint64_t hop = 0;
        if (request.query.starts_with("hop="))
            hop = parse_number(std::string_view(request.query).substr(4)).value_or(0);
        if (hop < fault.number)
            return simple(302, "Found",
                          {"Location: " + request.path + "?hop=" + std::to_string(hop + 1)}, "");
        break;
    }
    case Mode::status_stall:
        if (stream.write(head_text(static_cast<int>(fault.number), "Status",
                                   {"Content-Length: 4000"}, close)))
            stream.wait_for_close();
        return false;
    case Mode::redirect_stall: {
        std::uint64_t hop = 0;
        if (request.query.starts_with("hop="))
            hop = parse_number(std::string_view(request.query).substr(4)).value_or(0);
        if (hop >= fault.number)
            break;
        if (stream.write(head_text(302, "Found",
                                   {"Location: " + request.path + "?hop=" + std::to_string(hop + 1),
                                    "Content-Length: 4000"},
                                   close)))
            stream.wait_for_close();
        return false;
    }
    case Mode::slow_redirects: {
        std::uint64_t hop = 0;
        if (request.query.starts_with("hop="))
            hop = parse_number(std::string_view(request.query).substr(4)).value_or(0);
        sleep_ms(fault.number);
        return simple(302, "Found",
                      {"Location: " + request.path + "?hop=" + std::to_string(hop + 1)}, "");
    }
    case Mode::head_trickle:
        if (!stream.write("HTTP/1.1 200 OK\r\n"))
            return false;
        for (std::uint64_t line = 0;; ++line) {
            sleep_ms(fault.number);
            if (!stream.write("X-Trickle-" + std::to_string(line) + ": a\r\n"))
                return false;
        }
    case Mode::interim:
        for (;;) {
            if (!stream.write("HTTP/1.1 103 Early Hints\r\nLink: </dl/>; rel=preload\r\n\r\n"))
                return false;
            sleep_ms(fault.number);
        }
    case Mode::redirect_loop:
        return simple(302, "Found", {"Location: " + request.path}, "");
    case Mode::redirect_to:
        return simple(302, "Found", {"Location: " + fault.url}, "");
    case Mode::locations: {
        std::vector<std::string> headers;
        for (const std::string& location : fault.locations)
            headers.push_back("Location: " + location);
        return simple(302, "Found", std::move(headers), "");
    }
    case Mode::echo:
        return simple(200, "OK", {"Content-Type: text/plain"}, request.head);
    case Mode::html:
        return simple(200, "OK", {"Content-Type: text/html; charset=utf-8"},
                      "<!DOCTYPE html>\n<html><head><title>Mirror</title></head>"
                      "<body><h1>Welcome</h1><p>Nothing to download here.</p></body></html>\n");
    case Mode::endless: {
        if (!stream.write(head_text(200, "OK", {"Transfer-Encoding: chunked"}, true)))
            return false;
        const std::string zeros(k_piece, '\0');
        while (send_chunk(stream, zeros)) {
        }
        return false;
    }
    default:
        break;
    }

    if (request.method != "GET" && request.method != "HEAD")
        return simple(405, "Method Not Allowed", {"Allow: GET, HEAD"}, "");
    std::uint64_t size = 0;
    const FileDescriptor file = open_served_file(options.folder, request.path, size);
    if (file.get() < 0)
        return simple(404, "Not Found", {"Content-Type: text/plain"}, "not found\n");

    std::vector<std::string> headers{"Content-Type: application/octet-stream"};
    std::uint64_t body = size; // bytes of the file sent before the connection ends
    switch (fault.mode) {
    case Mode::stall:
    case Mode::cut:
        body = std::min(size, fault.number);
        [[fallthrough]];
    default:
        headers.push_back("Content-Length: " + std::to_string(size));
        break;
    case Mode::chunked:
    case Mode::trailers:
    case Mode::chunk_trickle:
        headers.emplace_back("Transfer-Encoding: chunked");
        break;
    case Mode::gzip_chunked:
        headers.emplace_back("Transfer-Encoding: gzip, chunked");
        break;
    case Mode::transfer_coding:
        headers.push_back("Transfer-Encoding: " + fault.url);
        break;
    case Mode::length:
        headers.push_back("Content-Length: " + std::to_string(fault.number));
        close = true;
        break;
    }
    if (fault.mode == Mode::encoding)
        headers.emplace_back("Content-Encoding: gzip");
    if (fault.mode == Mode::big_headers)
        headers.push_back("X-Padding: " + std::string(fault.number, 'a'));
    if (fault.mode == Mode::header_lines)
        for (std::uint64_t line = 0; line < fault.number; ++line)
            headers.push_back("X-Padding-" + std::to_string(line) + ": " + std::string(1000, 'a'));
    if (fault.mode == Mode::cut)
        close = true;
    if (!stream.write(head_text(200, "OK", headers, close)))
        return false;
    if (request.method == "HEAD")
        return !close;

    switch (fault.mode) {
    case Mode::chunked: {
        std::vector<char> buffer(k_piece);
        for (std::uint64_t offset = 0; offset < size;) {
            const ssize_t got =
                ::pread(file.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
            if (got <= 0 ||
                !send_chunk(stream, std::string_view(buffer.data(), static_cast<std::size_t>(got))))
                return false;
            offset += static_cast<std::uint64_t>(got);
        }
        return stream.write("0\r\n\r\n") && !close;
    }
    case Mode::transfer_coding:
        return send_chunked(stream, read_whole(file.get(), size)) && stream.write("\r\n") && !close;
    case Mode::gzip_chunked:
        return send_chunked(stream, gzip_stored(read_whole(file.get(), size))) &&
               stream.write("\r\n") && !close;
    case Mode::trailers:
        if (!send_chunked(stream, read_whole(file.get(), size)))
            return false;
        for (std::uint64_t line = 0;; ++line) {
            if (!stream.write("X-Trailer-" + std::to_string(line) + ": " + std::string(100, 'a') +
                              "\r\n"))
                return false;
            sleep_ms(fault.number);
        }
    case Mode::chunk_trickle: {
        // The size line's extension is no body byte: a client that waits for body bytes
        // within a time-out sees none until the whole line has come.
        char line[32];
        std::snprintf(line, sizeof line, "%llx;x=", static_cast<unsigned long long>(size));
        if (!stream.write(line))
            return false;
        for (int extension = 0; extension < 30; ++extension) {
            sleep_ms(fault.number);
            if (!stream.write("a"))
                return false;
        }
        return stream.write("\r\n") && stream.write(read_whole(file.get(), size)) &&
               stream.write("\r\n0\r\n\r\n") && !close;
    }
    case Mode::trickle:
        for (std::uint64_t offset = 0; offset < size; ++offset) {
            if (offset > 0)
                sleep_ms(fault.number);
            if (!stream.send_file(file.get(), offset, 1))
                return false;
        }
        return !close;
    case Mode::stall:
        if (stream.send_file(file.get(), 0, body))
            stream.wait_for_close();
        return false;
    default:
        return stream.send_file(file.get(), 0, body) && !close;
    }
}

void serve_connection(FileDescriptor socket, SSL_CTX* tls, const Options& options) {
    SSL* ssl = nullptr;
    if (tls) {
        ssl = SSL_new(tls);
        if (!ssl)
            return;
        SSL_set_fd(ssl, socket.get());
    }
    const int fd = socket.get();
    Stream stream(std::move(socket), ssl);
    // Refusing everything closes before any TLS handshake, like a server that is down.
    if (options.every_path && options.every_path->mode == Mode::refuse && options.by_path.empty())
        return;
    if (ssl && SSL_accept(ssl) != 1)
        return;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string pending;
    while (auto request = read_request(stream, pending))
        if (!answer(stream, options, *request))
            break;
}

[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "zr-mirror: %s\n(see zr-mirror --help)\n", message.c_str());
    std::exit(2);
}

Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage_error(std::string(argument) + " needs a value");
            return argv[++i];
        };
        if (argument == "--help" || argument == "-h") {
            std::fputs(k_help.data(), stdout);
            std::exit(0);
        } else if (argument == "--port") {
            const auto port = parse_number(value());
            if (!port || *port > 65535)
                usage_error("--port takes a number from 0 to 65535");
            options.port = static_cast<std::uint16_t>(*port);
        } else if (argument == "--root") {
            options.folder = value();
        } else if (argument == "--cert") {
            options.cert = value();
        } else if (argument == "--key") {
            options.key = value();
        } else if (argument == "--verbose") {
            options.verbose = true;
        } else if (argument == "--fault") {
            const std::string spec = value();
            const auto equals = spec.find('=');
            if (!spec.empty() && spec[0] == '/' && equals != std::string::npos) {
                const auto fault = parse_fault(std::string_view(spec).substr(equals + 1));
                if (!fault)
                    usage_error("unknown fault mode in " + spec);
                options.by_path[spec.substr(0, equals)] = *fault;
            } else {
                const auto fault = parse_fault(spec);
                if (!fault)
                    usage_error("unknown fault mode " + spec);
                options.every_path = *fault;
            }
        } else if (!argument.empty() && argument[0] != '-' && options.folder.empty()) {
            options.folder = std::string(argument);
        } else {
            usage_error("unexpected argument " + std::string(argument));
        }
    }
    if (options.folder.empty())
        usage_error("no folder to serve");
    if (options.cert.empty() != options.key.empty())
        usage_error("--cert and --key go together");
    while (options.folder.size() > 1 && options.folder.back() == '/')
        options.folder.pop_back();
    return options;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const Options options = parse_options(argc, argv);

    std::unique_ptr<SSL_CTX, SslCtxDeleter> tls;
    if (!options.cert.empty()) {
        tls.reset(SSL_CTX_new(TLS_server_method()));
        if (!tls || SSL_CTX_use_certificate_chain_file(tls.get(), options.cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(tls.get(), options.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(tls.get()) != 1) {
            std::fprintf(stderr, "zr-mirror: cannot use %s and %s: %s\n", options.cert.c_str(),
                         options.key.c_str(), ERR_error_string(ERR_get_error(), nullptr));
            return 1;
        }
    }

    FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener.get() < 0 ||
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 128) != 0) {
        std::fprintf(stderr, "zr-mirror: cannot listen on 127.0.0.1:%u: %s\n", options.port,
                     std::strerror(errno));
        return 1;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("listening %s://127.0.0.1:%u\n", tls ? "https" : "http", ntohs(address.sin_port));
    std::fflush(stdout);

    for (;;) {
        FileDescriptor client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client.get() < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                continue;
            std::fprintf(stderr, "zr-mirror: accept: %s\n", std::strerror(errno));
            return 1;
        }
        std::thread(serve_connection, std::move(client), tls.get(), std::cref(options)).detach();
    }
}
