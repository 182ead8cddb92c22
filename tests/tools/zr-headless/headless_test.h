#pragma once

// The contract of zr-headless's protocol (headless_test.cpp) holds on every system; how the
// program is run for a user of the test's own differs. Each system's test file
// (headless_posix_test.cpp, headless_win32_test.cpp) runs it, and holds the cases only it has:
// installs for a fake user and the tools on Linux, resources, launch and installs in the Wine
// prefix on Windows.

#include <memory>
#include <string>
#include <vector>

namespace zr::test {

struct HeadlessOutput {
    int exit_code;
    std::string output; // standard output, byte for byte
};

// zr-headless run to its end with a whole standard input, for a user whose files the test
// owns (a fake user on Linux, the Wine prefix's user on Windows).
class HeadlessBatch {
public:
    HeadlessBatch();
    ~HeadlessBatch();
    HeadlessBatch(const HeadlessBatch&) = delete;
    HeadlessBatch& operator=(const HeadlessBatch&) = delete;

    HeadlessOutput run(const std::vector<std::string>& arguments, const std::string& input);
    // What get_default_path answers for that user.
    std::string default_install() const;

private:
    struct Os;
    std::unique_ptr<Os> m_os;
};

// The options of a run whose three mirrors are never reached, followed by `more`.
inline std::vector<std::string> with_closed_mirrors(const std::vector<std::string>& more = {}) {
    // Nothing listens on port 9 (discard) of the loopback interface on these machines.
    const std::string closed = "http://127.0.0.1:9/dl";
    std::vector<std::string> arguments = {
        "--mirror", closed, "--mirror",     closed,
        "--mirror", closed, "--public-key", "05orvHuB4pdi3kPJKoyS2Gk+C0UeF5A+mV0/MEIGeis="};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

} // namespace zr::test
