#pragma once

// Requests and answers: reading a request head, and the pieces an answer is made of, so that
// the normal answer and every fault (faults.h) say HTTP the same way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zr::mirror {

class Stream;
struct Options;

// Bodies are read from disk and sent in pieces of this size.
constexpr std::size_t k_piece = 64 * std::size_t{1024};

struct Request {
    std::string method;
    std::string path;  // without the query
    std::string query; // without "?"
    std::string head;  // the whole head as received, without the blank line
    bool close{};
};

// Reads one request head; nullopt when the client closed or sent something unreadable.
std::optional<Request> read_request(Stream& stream, std::string& pending);

// Answers one request; whether the connection may carry another one.
bool answer(Stream& stream, const Options& options, const Request& request);

// A decimal number that is the whole of `text`; nothing otherwise.
std::optional<std::uint64_t> parse_number(std::string_view text);

// A response head: the status line, `headers`, "Connection: close" when `close`, the blank line.
std::string head_text(int status, std::string_view reason, const std::vector<std::string>& headers,
                      bool close);

// Blocks the connection's thread for `milliseconds`.
void sleep_ms(std::uint64_t milliseconds);

// Sends `data` as one chunk of a chunked body.
bool send_chunk(Stream& stream, std::string_view data);

// Sends `body` chunked, ending with the last chunk but without the empty line after it, so
// that trailers may follow.
bool send_chunked(Stream& stream, std::string_view body);

// `data` as a gzip member (RFC 1952) of stored deflate blocks: valid for every decoder, and
// needing no compression library.
std::string gzip_stored(std::string_view data);

// The first `size` bytes of `file`; empty if it cannot be read.
std::string read_whole(int file, std::uint64_t size);

// One request being answered: its connection, the request, whether the connection ends
// after the answer, and the folder served.
struct Exchange {
    Stream& stream;
    const Request& request;
    bool close;
    std::string_view folder;

    // Answers with `body` stated by Content-Length (left out for HEAD); whether the connection
    // may carry another request.
    bool simple(int status, std::string_view reason, std::vector<std::string> headers,
                std::string_view body) const;
    // Where the request stands in a redirect chain: K of its "?hop=K", 0 outside one.
    std::uint64_t hop() const;
    // The Location header of the chain's next redirect.
    std::string next_hop_location() const;
};

// The file a request is answered with, and the head it goes out with.
struct FileAnswer {
    int file;
    std::uint64_t size;
    std::string framing;                    // the Content-Length or Transfer-Encoding header
    std::vector<std::string> extra_headers; // after the framing
    std::uint64_t body;                     // bytes of the file sent before the connection ends
};

} // namespace zr::mirror
