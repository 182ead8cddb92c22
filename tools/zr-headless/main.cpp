// zr-headless: the installer's command table without a window. Reads one JSON call per line
// on standard input and writes events and answers as JSON lines on standard output, so that
// tests and tools can drive every command exactly as the page would.

#include "app/commands.h"
#include "base/task_threads.h"
#include "base/version.h"
#include "bridge/call.h"
#include "bridge/dispatch.h"
#include "bridge/envelope.h"
#include "platform/library_search.h"
#include "platform/path.h"
#include "platform/standard_streams.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace {

using zr::bridge::Json;

constexpr std::string_view usage =
    "usage: zr-headless --mirror URL --mirror URL --mirror URL --public-key BASE64\n"
    "                   [--ca-file PEM] [--connect-timeout-ms N] [--read-timeout-ms N]\n"
    "                   [--shortcut-wait-ms N] [--powershell PROGRAM]\n"
    "       zr-headless --version\n"
    "\n"
    "Reads one call per line on standard input:\n"
    "  {\"id\": N, \"cmd\": \"NAME\", \"args\": VALUE}    (args may be absent)\n"
    "  {\"id\": N, \"cmd\": \"NAME\", \"raw\": \"BASE64\"}  (raw bytes instead of JSON)\n"
    "Writes one line per event and per answer, in the order they happen:\n"
    "  {\"event\": \"install-progress\", \"payload\": P}\n"
    "  {\"id\": N, \"ok\": VALUE}  or  {\"id\": N, \"err\": VALUE}\n"
    "At the end of input it waits for running commands and exits 0.\n";

// Standard output is shared by the reading thread, the tasks and the event sink; every line
// is written whole and flushed at once.
class Output {
public:
    // `text` must be one line of JSON.
    void text_line(const std::string& text) {
        std::lock_guard lock(m_mutex);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex m_mutex;
};

class OutputEvents final : public zr::bridge::EventSink {
public:
    explicit OutputEvents(Output& output) : m_output(output) {}
    // The payload goes out byte for byte as the page receives it: read back and written
    // again, its numbers could come out in another form.
    void emit(std::string_view event, std::string payload_json) override {
        m_output.text_line("{\"event\":" + Json(event).dump() + ",\"payload\":" + payload_json +
                           "}");
    }

private:
    Output& m_output;
};

[[noreturn]] void usage_error(std::string_view problem) {
    std::cerr << "zr-headless: " << problem << "\n\n" << usage;
    std::exit(2);
}

long long parse_milliseconds(std::string_view option, std::string_view text) {
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0)
        usage_error(std::string(option) + " needs a positive number of milliseconds");
    return value;
}

zr::app::CommandEnvironment parse_options(int argc, char** argv, zr::TaskThreads& tasks,
                                          zr::bridge::EventSink& events) {
    zr::release::MirrorList mirrors;
    std::size_t mirror_count = 0;
    std::optional<std::string> public_key;
    zr::release::ClientSettings client;
    zr::install::ShortcutSettings shortcut;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--help" || option == "-h") {
            std::cout << usage;
            std::exit(0);
        }
        if (option == "--version") {
            std::cout << "zr-headless " << zr::program_version() << '\n';
            std::exit(0);
        }
        if (i + 1 >= argc)
            usage_error(std::string(option) + " needs a value");
        const std::string_view value = argv[++i];
        if (option == "--mirror") {
            if (mirror_count == mirrors.size())
                usage_error("exactly three --mirror options are needed");
            mirrors[mirror_count++] = std::string(value);
        } else if (option == "--public-key") {
            public_key = std::string(value);
        } else if (option == "--ca-file") {
            client.ca_file = std::string(value);
        } else if (option == "--connect-timeout-ms") {
            client.connect_timeout = std::chrono::milliseconds(parse_milliseconds(option, value));
        } else if (option == "--read-timeout-ms") {
            client.read_timeout = std::chrono::milliseconds(parse_milliseconds(option, value));
        } else if (option == "--shortcut-wait-ms") {
            shortcut.wait_limit = std::chrono::milliseconds(parse_milliseconds(option, value));
        } else if (option == "--powershell") {
            // A test setting: the stand-in that the Windows shortcut step starts instead of
            // the system's PowerShell.
            shortcut.powershell = zr::platform::from_text(value);
        } else {
            usage_error("unknown option " + std::string(option));
        }
    }
    if (mirror_count != mirrors.size())
        usage_error("exactly three --mirror options are needed");
    if (!public_key)
        usage_error("--public-key is needed");
    return {std::move(mirrors), std::move(*public_key), std::move(client), tasks, events, nullptr,
            std::move(shortcut)};
}

// Answers one call per line of standard input until it ends, then waits for the work started.
int run(int argc, char** argv) {
    zr::platform::use_binary_standard_streams();
    Output output;
    OutputEvents events(output);
    zr::TaskThreads tasks;
    zr::app::CommandTable commands(parse_options(argc, argv, tasks, events));

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        // Read with their nesting bounded, like the page's calls, so that a line nested
        // thousands deep is answered instead of overflowing the stack; a command whose
        // arguments went too deep answers the argument error.
        auto incoming = zr::bridge::decode_incoming(line, zr::bridge::Dialect::Headless);
        const Json id = std::move(incoming.id);
        if (!incoming.content) {
            output.text_line(zr::bridge::encode_reply(
                id, zr::bridge::Answer::failure("zr-headless: " + incoming.content.error())));
            continue;
        }
        // The headless dialect has no acknowledgements: what it reads is a call.
        auto& envelope = std::get<zr::bridge::CallEnvelope>(*incoming.content);
        zr::bridge::Call call{std::move(envelope.name), std::move(envelope.arguments),
                              [&output, id](const zr::bridge::Answer& answer) {
                                  output.text_line(zr::bridge::encode_reply(id, answer));
                              }};
        const auto name = call.name;
        if (!commands.handle(call))
            call.respond(zr::bridge::Answer::failure(zr::bridge::not_found_text(name)));
    }
    tasks.wait_idle();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    zr::platform::restrict_library_search();
    // What can throw here (no memory for a line, a standard stream in a bad state) is no call's
    // answer: it ends the tool with the reason rather than through std::terminate.
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zr-headless: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "zr-headless: an unknown exception\n");
    }
    return 1;
}
