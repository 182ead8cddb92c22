#pragma once

// The ways a mirror can misbehave on purpose. Each fault mode is one entry of the table in
// faults.cpp: its name, its argument, its line of the help text and what it does at the three
// points where an answer can go wrong (instead of the answer, in the file's head, in its body).

#include "http.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zr::mirror {

struct FaultKind;

// One fault mode with its argument, as given to --fault.
struct Fault {
    const FaultKind* kind{};
    std::uint64_t number{};
    std::string text;                   // redirect-to's address, transfer-coding's text
    std::vector<std::string> locations; // locations' header values, as bytes
};

// What a fault mode takes after its colon.
enum class Argument {
    None,
    Number,
    Text,
    HexList,
};

// A fault mode: what it is called and does. A hook left empty keeps the normal behaviour.
struct FaultKind {
    std::string_view name;
    Argument argument;
    std::string_view argument_name; // as the help text shows it
    std::string_view help;          // its description; "\n" starts a continuation line
    // Runs before the file is looked up: answers the request itself and says whether the
    // connection may carry another one, or gives nothing to serve the file.
    std::optional<bool> (*instead)(Exchange& exchange, const Fault& fault);
    // Changes the file's head: its framing, extra headers, whether the connection closes.
    void (*shape)(FileAnswer& served, Exchange& exchange, const Fault& fault);
    // Sends the file's body after its head; whether the connection may carry another request.
    bool (*body)(Exchange& exchange, const FileAnswer& served, const Fault& fault);
};

// The fault MODE or MODE:ARGUMENT of `given`; nothing for an unknown mode or a wrong argument.
std::optional<Fault> parse_fault(std::string_view given);

// Whether `fault` closes every connection at once, before any TLS handshake.
bool refuses_connections(const Fault& fault);

// The help text's list of fault modes, one entry a line.
std::string fault_help();

} // namespace zr::mirror
