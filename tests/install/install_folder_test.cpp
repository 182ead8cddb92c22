#include "../support/fake_user.h"
#include "install/install_folder.h"

#include <gtest/gtest.h>

namespace {

using namespace zr::install;
using zr::test::FakeUser;
namespace fs = std::filesystem;

TEST(InstallFolder, DefaultPathTakesTheFirstKnownFolder) {
    using Folder = std::optional<fs::path>;
    struct Case {
        Folder local, roaming, profile;
        const char* proposed;
    };
    const Case cases[] = {
        {"/h/.local/share", "/h/.config", "/h", "/h/.local/share/ZarnithRemake"},
        {std::nullopt, "/h/.config", "/h", "/h/.config/ZarnithRemake"},
        {std::nullopt, std::nullopt, "/h", "/h/ZarnithRemake"},
        {std::nullopt, std::nullopt, "/", "/ZarnithRemake"},
        {std::nullopt, std::nullopt, std::nullopt, "./ZarnithRemake"},
        {"/h/share/", std::nullopt, std::nullopt, "/h/share/ZarnithRemake"},
        {"/h/caf\xE9", std::nullopt, std::nullopt, "/h/caf\xEF\xBF\xBD/ZarnithRemake"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(default_install_path(c.local, c.roaming, c.profile), c.proposed);
}

TEST(InstallFolder, DefaultPathIsUnderTheUsersDataFolder) {
    auto& user = FakeUser::fresh();
    EXPECT_EQ(get_default_path(), (user.data() / "ZarnithRemake").native());
    EXPECT_FALSE(fs::exists(user.data() / "ZarnithRemake")); // nothing is created
}

class ScriptedDialog : public FolderDialog {
public:
    explicit ScriptedDialog(std::optional<std::string> answer) : m_answer(std::move(answer)) {}
    std::optional<std::string> choose(const std::string& current) override {
        m_shown_with.push_back(current);
        return m_answer;
    }
    std::vector<std::string> m_shown_with;

private:
    std::optional<std::string> m_answer;
};

TEST(InstallFolder, PickFolderAnswersTheChoiceOrCurrentUnchanged) {
    struct Case {
        const char* name;
        std::optional<std::string> choice; // nullopt: cancelled or not shown
        std::string current, answer;
    };
    const Case cases[] = {
        {"chosen", "/picked/Игры \xF0\x9F\x8E\xAE", "/old", "/picked/Игры \xF0\x9F\x8E\xAE"},
        {"cancelled, empty", std::nullopt, "", ""},
        {"cancelled, missing", std::nullopt, "/no/such", "/no/such"},
        {"cancelled, spaces kept", std::nullopt, "  /x  ", "  /x  "},
    };
    for (const auto& c : cases) {
        ScriptedDialog dialog(c.choice);
        EXPECT_EQ(pick_folder(&dialog, c.current), c.answer) << c.name;
        EXPECT_EQ(dialog.m_shown_with, std::vector<std::string>{c.current}) << c.name;
    }
    EXPECT_EQ(pick_folder(nullptr, " as typed "), " as typed ");
}

} // namespace
