#include "http.h"

#include "faults.h"
#include "options.h"
#include "server.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zr::mirror {

namespace {

// The file for a request path, refusing anything that could leave the folder.
Fd open_served_file(const std::string& folder, const std::string& path, std::uint64_t& size) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
        return Fd();
    std::size_t start = 1;
    while (start <= path.size()) {
        const auto slash = std::min(path.find('/', start), path.size());
        const std::string_view segment(path.data() + start, slash - start);
        if (segment == ".." || segment == ".")
            return Fd();
        start = slash + 1;
    }
    Fd file(::open((folder + path).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return Fd();
    size = static_cast<std::uint64_t>(status.st_size);
    return file;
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

} // namespace

std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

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

bool Exchange::simple(int status, std::string_view reason, std::vector<std::string> headers,
                      std::string_view body) const {
    headers.push_back("Content-Length: " + std::to_string(body.size()));
    return stream.write(head_text(status, reason, headers, close)) &&
           (request.method == "HEAD" || stream.write(body)) && !close;
}

std::uint64_t Exchange::hop() const {
    if (!request.query.starts_with("hop="))
        return 0;
    return parse_number(std::string_view(request.query).substr(4)).value_or(0);
}

std::string Exchange::next_hop_location() const {
    return "Location: " + request.path + "?hop=" + std::to_string(hop() + 1);
}

bool answer(Stream& stream, const Options& options, const Request& request) {
    const Fault* fault = nullptr;
    if (const auto found = options.by_path.find(request.path); found != options.by_path.end())
        fault = &found->second;
    else if (options.every_path)
        fault = &*options.every_path;
    if (options.verbose)
        std::fprintf(stderr, "zr-mirror: %s %s\n", request.method.c_str(), request.path.c_str());

    Exchange exchange{
        .stream = stream, .request = request, .close = request.close, .folder = options.folder};
    const FaultKind* kind = fault ? fault->kind : nullptr;
    if (kind && kind->instead)
        if (const auto keep_open = kind->instead(exchange, *fault))
            return *keep_open;

    if (request.method != "GET" && request.method != "HEAD")
        return exchange.simple(405, "Method Not Allowed", {"Allow: GET, HEAD"}, "");
    std::uint64_t size = 0;
    const Fd file = open_served_file(options.folder, request.path, size);
    if (file.get() < 0)
        return exchange.simple(404, "Not Found", {"Content-Type: text/plain"}, "not found\n");

    FileAnswer served{.file = file.get(),
                      .size = size,
                      .framing = "Content-Length: " + std::to_string(size),
                      .extra_headers = {},
                      .body = size};
    if (kind && kind->shape)
        kind->shape(served, exchange, *fault);
    std::vector<std::string> headers{"Content-Type: application/octet-stream", served.framing};
    headers.insert(headers.end(), served.extra_headers.begin(), served.extra_headers.end());
    if (!stream.write(head_text(200, "OK", headers, exchange.close)))
        return false;
    if (request.method == "HEAD")
        return !exchange.close;
    if (kind && kind->body)
        return kind->body(exchange, served, *fault);
    return stream.send_file(file.get(), 0, served.body) && !exchange.close;
}

} // namespace zr::mirror
