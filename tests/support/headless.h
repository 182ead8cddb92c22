#pragma once

// Test support for driving zr-headless end to end: zr-headless itself, run for a fake user
// against loopback mirrors, with helpers to read its lines.

#include "fake_user.h"
#include "signed_launcher.h"
#include "subprocess.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zr::test {

class Headless {
public:
    using Json = nlohmann::json;

    struct Options {
        std::filesystem::path working_directory{}; // empty: ours
        std::chrono::milliseconds connect_timeout{5000};
        std::chrono::milliseconds read_timeout{20000};
        std::string public_key = demo_public_key;
        std::vector<std::string> environment{}; // "NAME=value", beside the user's
    };

    // zr-headless for `user` with `mirrors` in their order.
    Headless(const FakeUser& user, const std::array<std::string, 3>& mirrors,
             const Options& options)
        : m_process(bin_dir() / "zr-headless",
                    {"--mirror", mirrors[0], "--mirror", mirrors[1], "--mirror", mirrors[2],
                     "--public-key", options.public_key, "--connect-timeout-ms",
                     std::to_string(options.connect_timeout.count()), "--read-timeout-ms",
                     std::to_string(options.read_timeout.count())},
                    {environment_of(user, options), options.working_directory}) {}
    Headless(const FakeUser& user, const std::array<std::string, 3>& mirrors)
        : Headless(user, mirrors, Options{}) {}
    // zr-headless for `user` with all three mirrors at `mirror`.
    Headless(const FakeUser& user, const std::string& mirror, const Options& options)
        : Headless(user, {mirror, mirror, mirror}, options) {}
    Headless(const FakeUser& user, const std::string& mirror) : Headless(user, mirror, Options{}) {}

    // Sends one call, its keys in the order a page writes them.
    void call(int id, const std::string& command, const nlohmann::ordered_json& args) {
        send(nlohmann::ordered_json{{"id", id}, {"cmd", command}, {"args", args}}.dump());
    }
    // Sends `line` as it is, with a line break.
    void send(const std::string& line) { m_process.write(line + "\n"); }

    // The next line, parsed; a null value at the end of output or after `timeout`.
    Json next(std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
        auto line = m_process.read_line(timeout);
        return line ? Json::parse(*line) : Json();
    }

    // Reads lines until the answer to `id` and answers it (null when none came).
    Json answer_to(int id) {
        for (;;) {
            auto value = next();
            if (value.is_null() || (value.contains("id") && value["id"] == id))
                return value;
        }
    }

    // Every line, unparsed, up to and including the answer to `id`; a failure when the output
    // ends without it.
    std::vector<std::string> lines_until_answer(int id) {
        std::vector<std::string> lines;
        while (auto line = m_process.read_line()) {
            lines.push_back(*line);
            auto value = Json::parse(*line);
            if (value.contains("id") && value["id"] == id)
                return lines;
        }
        ADD_FAILURE() << "no answer to call " << id;
        return lines;
    }

    Subprocess& process() { return m_process; }

private:
    static std::vector<std::string> environment_of(const FakeUser& user, const Options& options) {
        auto environment = user.environment();
        environment.insert(environment.end(), options.environment.begin(),
                           options.environment.end());
        return environment;
    }

    Subprocess m_process;
};

} // namespace zr::test
