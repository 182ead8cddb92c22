#include "../support/fake_user.h"
#include "app/commands.h"
#include "base/task_threads.h"
#include "install/launch.h"
#include "install/launcher_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

using namespace zr::install;
using zr::test::FakeUser;
using zr::test::read_text;
using zr::test::wait_for_file;
using zr::test::write_recording_program;
using zr::test::write_text;
namespace fs = std::filesystem;

zr::platform::LargeBuffer recording_launcher(const fs::path& record, const fs::path& release = {}) {
    auto scratch = record.native() + ".program";
    write_recording_program(scratch, record, release);
    auto text = read_text(scratch);
    fs::remove(scratch);
    return zr::platform::LargeBuffer(text.begin(), text.end());
}

class NoEvents final : public zr::bridge::EventSink {
public:
    void emit(std::string_view, std::string) override {}
};

// The page's launch_app through the installer's command table: its failure text, or what
// its success would be. On success the process ends before an answer.
std::string launch_app(const std::string& install_path) {
    zr::TaskThreads tasks;
    NoEvents events;
    zr::app::CommandTable table(zr::app::installer_environment(tasks, events, nullptr));
    std::string answer = "no answer";
    zr::bridge::Call call{"launch_app", zr::bridge::Json{{"installPath", install_path}},
                          [&](const zr::bridge::Answer& given) {
                              answer = given.kind == zr::bridge::Answer::Kind::Failure
                                           ? given.value.get<std::string>()
                                           : "success?";
                          }};
    (void)table.handle(call);
    return answer;
}

TEST(Launch, StartsTheInstalledLauncherInTheInstallFolderWithoutArguments) {
    auto& user = FakeUser::fresh();
    auto folder = user.games() / "Player's Игры";
    auto record = user.games() / "record";
    const auto install_folder = InstallFolder::resolve(folder.native() + "/").value();
    ASSERT_TRUE(install_launcher(recording_launcher(record), install_folder));
    ASSERT_TRUE(start_launcher(install_folder));
    ASSERT_TRUE(wait_for_file(record));
    EXPECT_EQ(read_text(record), fs::canonical(folder).native() + "\nown-session\n0\n");
    int status = 0;
    ::waitpid(-1, &status, 0);
}

TEST(Launch, FailuresAnswerTheSystemReason) {
    auto& user = FakeUser::fresh();
    auto games = user.games();
    fs::create_directories(games / "empty");
    fs::create_directories(games / "not-executable");
    write_text(games / "not-executable/ZarnithRemake.exe", "#!/bin/sh\n");
    fs::permissions(games / "not-executable/ZarnithRemake.exe", fs::perms(0644));
    fs::create_directories(games / "not-a-program");
    write_text(games / "not-a-program/ZarnithRemake.exe", "MZ\x90");
    fs::permissions(games / "not-a-program/ZarnithRemake.exe", fs::perms(0755));
    write_text(games / "a-file", "x");
    struct Case {
        const char* name;
        std::string install_path;
        std::string error;
    };
    const Case cases[] = {
        {"nothing installed", (games / "empty").native(),
         "не удалось запустить лаунчер: No such file or directory (os error 2)"},
        {"no such folder", (games / "missing").native(),
         "не удалось запустить лаунчер: No such file or directory (os error 2)"},
        {"install path is a file", (games / "a-file").native(),
         "не удалось запустить лаунчер: Not a directory (os error 20)"},
        {"not executable", (games / "not-executable").native(),
         "не удалось запустить лаунчер: Permission denied (os error 13)"},
        {"not a program", (games / "not-a-program").native(),
         "не удалось запустить лаунчер: Exec format error (os error 8)"},
    };
    for (const auto& c : cases) {
        auto started = start_launcher(InstallFolder::resolve(c.install_path).value());
        ASSERT_FALSE(started) << c.name;
        EXPECT_EQ(started.error(), c.error) << c.name;
        // launch_app answers the same and the process keeps running (checked in a child,
        // so that a wrong success could not end this test program).
        auto outcome = zr::test::in_child([&] { return launch_app(c.install_path); });
        EXPECT_EQ(outcome.exit_code, 0) << c.name;
        EXPECT_EQ(outcome.text, c.error) << c.name;
    }
}

TEST(Launch, LaunchAppEndsTheInstallerWithCodeZeroAndTheLauncherLivesOn) {
    auto& user = FakeUser::fresh();
    auto folder = user.games() / "z";
    auto record = user.games() / "record";
    auto release = user.games() / "release";
    ASSERT_TRUE(install_launcher(recording_launcher(record, release),
                                 InstallFolder::resolve(folder.native()).value()));
    auto outcome = zr::test::in_child([&] {
        (void)launch_app(folder.native());
        return std::string("launch_app answered");
    });
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.text, ""); // ended before anything else ran
    ASSERT_TRUE(wait_for_file(record));
    EXPECT_EQ(read_text(record), fs::canonical(folder).native() + "\nown-session\n0\n");
    // The launcher is still running after the installer ended: it goes on once released.
    write_text(release, "");
    ASSERT_TRUE(wait_for_file(record.native() + ".later"));
}

} // namespace
