// zr-mirror: a loopback mirror for tests and demos. It serves a folder over HTTP/1.1 (or
// HTTPS with a given certificate) on 127.0.0.1 and can misbehave on purpose, per path or for
// every path, so that the installer's handling of broken mirrors can be exercised for real.

#include "faults.h"
#include "http.h"
#include "options.h"
#include "server.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace zr::mirror;

// The help text up to the list of fault modes, which the fault table writes (fault_help).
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
)";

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
            std::fputs(fault_help().c_str(), stdout);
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
    return serve(parse_options(argc, argv));
}
