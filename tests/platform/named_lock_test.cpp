// The lock shared by one user's processes, with real processes: a forked child holds it, or
// squats its address as another user.

#include "platform/named_lock.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using zr::platform::NamedLock;
using State = NamedLock::State;

constexpr uid_t k_nobody = 65534;

std::string unique_name(const char* what) {
    return std::string(what) + "-" + std::to_string(getpid());
}

// Runs `hold` in a child, which then keeps what it made until this process lets it go;
// `check` runs in this process meanwhile. The child's exit code 0 means it got as far as
// holding.
int with_child_holding(const std::function<bool()>& hold, const std::function<void()>& check) {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0 || pipe(release) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        close(release[1]);
        const char held = hold() ? 'y' : 'n';
        (void)!write(ready[1], &held, 1);
        char ignored = 0;
        (void)!read(release[0], &ignored, 1);
        _exit(held == 'y' ? 0 : 1);
    }
    close(ready[1]);
    close(release[0]);
    char held = 0;
    const bool got = read(ready[0], &held, 1) == 1 && held == 'y';
    if (got)
        check();
    close(release[1]);
    close(ready[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return got && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Becomes nobody and binds the abstract address of root's lock `name`, as a squatter
// would: `listening` or only bound.
bool squat(const std::string& name, bool listening) {
    if (setgroups(0, nullptr) != 0 || setgid(k_nobody) != 0 || setuid(k_nobody) != 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = "zarnith-remake/0/" + name;
    std::memcpy(address.sun_path + 1, text.data(), text.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return false;
    return !listening || listen(fd, 1) == 0;
}

TEST(NamedLock, OneHolderAtATimeAndFreeAgainOnceItEnds) {
    const auto name = unique_name("held");
    {
        auto first = NamedLock::try_take(name);
        ASSERT_EQ(first.state(), State::Taken);
        EXPECT_EQ(NamedLock::try_take(name).state(), State::HeldElsewhere);
        EXPECT_EQ(NamedLock::try_take(name + "-other").state(), State::Taken);
        auto moved = std::move(first);
        EXPECT_EQ(NamedLock::try_take(name).state(), State::HeldElsewhere);
    }
    EXPECT_EQ(NamedLock::try_take(name).state(), State::Taken);
}

TEST(NamedLock, AnotherProcessOfThisUserHoldsItUntilItEnds) {
    const auto name = unique_name("process");
    State seen = State::Taken;
    const int child = with_child_holding(
        [&] {
            static std::optional<NamedLock> held;
            held.emplace(NamedLock::try_take(name));
            return held->state() == State::Taken;
        },
        [&] { seen = NamedLock::try_take(name).state(); });
    ASSERT_EQ(child, 0);
    EXPECT_EQ(seen, State::HeldElsewhere);
    // The child has ended, and the system let the lock go with it.
    EXPECT_EQ(NamedLock::try_take(name).state(), State::Taken);
}

TEST(NamedLock, AnAddressSquattedByAnotherUserIsNeverTakenAsHeld) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to squat the address as another user";
    struct Case {
        const char* name;
        bool listening;
    };
    const Case cases[] = {
        {"listening", true},
        {"bound only", false},
    };
    for (const auto& c : cases) {
        const auto name = unique_name(c.name[0] == 'l' ? "squat-listening" : "squat-bound");
        State seen = State::Taken;
        const int child = with_child_holding([&] { return squat(name, c.listening); },
                                             [&] { seen = NamedLock::try_take(name).state(); });
        ASSERT_EQ(child, 0) << c.name;
        EXPECT_EQ(seen, State::Unavailable) << c.name;
    }
}

} // namespace
