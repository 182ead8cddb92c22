// zr-shell-host: the real GTK shell and application context around the fixture page, with a
// small command handler in place of the installer's commands, for the window tests.
//
// Standard output: "REPORT <json>" for each "report" call of the page, "PICKED <json>" for
// each folder dialog answer, "DOWNLOADED <count>" when a "download" has answered, and
// "FAILED <text>" when the run fails. Standard input: one JSON object per line, {"name",
// "args"}, handed to the page as a "drive" event, which the fixture page invokes and reports;
// the line "FINISH" ends the running "download".

#include "app/application_context.h"
#include "shell/shell.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using zr::bridge::Answer;
using zr::bridge::Json;

std::mutex output_mutex;
std::atomic<bool> finish_download{false};

void print(const std::string& line) {
    std::lock_guard lock(output_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main() {
    auto shell = zr::shell::Shell::create();
    auto* sink = shell.get();
    auto* dialog = &shell->folder_dialog();
    shell->set_handler([sink, dialog](zr::bridge::Call& call) {
        const Json* json = std::get_if<Json>(&call.arguments);
        if (call.name == "report") {
            print("REPORT " + (json ? json->dump() : std::string("null")));
            call.respond(Answer::success(nullptr));
        } else if (call.name == "echo") {
            if (json) {
                call.respond(Answer::success(*json));
            } else {
                auto& bytes = std::get<zr::bridge::RawBytes>(call.arguments).bytes;
                call.respond(Answer::success(Json{{"raw", bytes}}));
            }
        } else if (call.name == "burst") {
            // Events from another thread, as the install pipeline sends them.
            int count = json ? json->value("count", 0) : 0;
            std::thread([sink, count, respond = call.respond] {
                for (int i = 0; i < count; ++i)
                    sink->emit("tick", Json{{"n", i}}.dump());
                respond(Answer::success(count));
            }).detach();
        } else if (call.name == "download") {
            // Progress as a download sends it, without pause, until the test says the body is
            // complete; then the last report and the answer, as the install pipeline ends.
            std::thread([sink, respond = call.respond] {
                long count = 0;
                while (!finish_download)
                    sink->emit("progress", Json{{"n", count++}}.dump());
                sink->emit("progress", Json{{"n", count}, {"done", true}}.dump());
                respond(Answer::success(count));
                print("DOWNLOADED " + std::to_string(count));
            }).detach();
        } else if (call.name == "pick") {
            std::string current = json ? json->value("current", "") : "";
            std::thread([dialog, current, respond = call.respond] {
                auto chosen = dialog->choose(current);
                print("PICKED " + Json(chosen ? Json(*chosen) : Json(nullptr)).dump());
                respond(Answer::success(chosen.value_or(current)));
            }).detach();
        } else {
            return false;
        }
        return true;
    });

    std::thread([sink] {
        for (std::string line; std::getline(std::cin, line);) {
            if (line == "FINISH")
                finish_download = true;
            else
                sink->emit("drive", line);
        }
    }).detach();

    auto context = zr::app::build_context_on_thread();
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().c_str());
        _exit(101);
    }
    if (auto ran = shell->run(*context); !ran) {
        print("FAILED " + ran.error());
        std::fprintf(stderr, "running the application failed: %s\n", ran.error().c_str());
        _exit(101);
    }
    std::fflush(stdout);
    _exit(0);
}
