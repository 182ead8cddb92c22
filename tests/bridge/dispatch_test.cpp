#include "../support/without_threads.h"
#include "bridge/dispatch.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

namespace zr::bridge {
namespace {

// Collects the answers of calls, from whichever thread they arrive.
class Answers {
public:
    Responder responder() {
        return [this](Answer answer) {
            std::lock_guard lock(m_mutex);
            m_answers.push_back(std::move(answer));
        };
    }
    std::vector<Answer> taken() {
        std::lock_guard lock(m_mutex);
        return m_answers;
    }

private:
    std::mutex m_mutex;
    std::vector<Answer> m_answers;
};

TEST(Dispatcher, RunsSynchronousCommandsOnTheCallingThreadAndTasksElsewhere) {
    TaskThreads tasks;
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> sync_on_caller{false}, task_on_caller{true};
    Dispatcher dispatcher(
        {
            {"now", Run::Synchronously,
             [&](const Arguments&) {
                 sync_on_caller = std::this_thread::get_id() == caller;
                 return Answer::success("now");
             }},
            {"later", Run::AsTask,
             [&](const Arguments&) {
                 task_on_caller = std::this_thread::get_id() == caller;
                 return Answer::failure("later failed");
             }},
        },
        tasks);

    Answers answers;
    Call now{"now", Json::object(), answers.responder()};
    Call later{"later", Json::object(), answers.responder()};
    EXPECT_TRUE(dispatcher.dispatch(now));
    EXPECT_EQ(answers.taken().size(), 1u)
        << "a synchronous command answers before dispatch returns";
    EXPECT_TRUE(dispatcher.dispatch(later));
    tasks.wait_idle();

    auto taken = answers.taken();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_TRUE(sync_on_caller);
    EXPECT_FALSE(task_on_caller);
    EXPECT_EQ(taken[0].kind, Answer::Kind::Success);
    EXPECT_EQ(taken[0].value, "now");
    EXPECT_EQ(taken[1].kind, Answer::Kind::Failure);
    EXPECT_EQ(taken[1].value, "later failed");
}

// A command that throws instead of answering is answered with what it threw, on its thread
// or as a task, and the dispatcher goes on taking calls.
TEST(Dispatcher, ACommandThatThrowsIsAnsweredWithTheFault) {
    struct Case {
        bridge::Run run;
        std::function<void()> fault;
        const char* answer;
    };
    const Case cases[] = {
        {Run::AsTask, [] { throw std::runtime_error("disk on fire"); },
         "command faulty ended abnormally: disk on fire"},
        {Run::Synchronously, [] { throw std::runtime_error("disk on fire"); },
         "command faulty ended abnormally: disk on fire"},
        {Run::AsTask, [] { throw std::bad_alloc(); },
         "command faulty ended abnormally: out of memory"},
        {Run::Synchronously, [] { throw 42; }, "command faulty ended abnormally"},
    };
    for (const Case& c : cases) {
        TaskThreads tasks;
        Dispatcher dispatcher(
            {{"faulty", c.run,
              [&](const Arguments&) -> Answer {
                  c.fault();
                  return Answer::success("unreachable");
              }},
             {"fine", c.run, [](const Arguments&) { return Answer::success("fine"); }}},
            tasks);
        Answers answers;
        Call faulty{"faulty", Json::object(), answers.responder()};
        EXPECT_TRUE(dispatcher.dispatch(faulty));
        tasks.wait_idle();
        Call fine{"fine", Json::object(), answers.responder()};
        EXPECT_TRUE(dispatcher.dispatch(fine));
        tasks.wait_idle();

        auto taken = answers.taken();
        ASSERT_EQ(taken.size(), 2u) << c.answer;
        EXPECT_EQ(taken[0].kind, Answer::Kind::Failure) << c.answer;
        EXPECT_EQ(taken[0].value, c.answer);
        EXPECT_EQ(taken[1].kind, Answer::Kind::Success) << c.answer;
        EXPECT_EQ(taken[1].value, "fine");
    }
}

TEST(Dispatcher, LeavesUnknownNamesToTheTransport) {
    TaskThreads tasks;
    Dispatcher dispatcher(
        {{"get_release", Run::AsTask, [](const Arguments&) { return Answer::success(nullptr); }}},
        tasks);
    Answers answers;
    for (const char* name : {"get_version", "Get_release", "get_release ", ""}) {
        Call call{name, Json::object(), answers.responder()};
        EXPECT_FALSE(dispatcher.dispatch(call)) << name;
        EXPECT_TRUE(static_cast<bool>(call.respond))
            << "the call stays with the transport: " << name;
    }
    tasks.wait_idle();
    EXPECT_TRUE(answers.taken().empty());
}

// A task that cannot get a thread still answers its call, at once, with TaskThreads' text.
TEST(Dispatcher, ATaskWithoutAThreadIsAnsweredWithTheReason) {
    std::string why_not;
    auto text = test::run_without_new_threads(
        [] {
            TaskThreads tasks;
            bool ran = false;
            Dispatcher dispatcher({{"later", Run::AsTask,
                                    [&](const Arguments&) {
                                        ran = true;
                                        return Answer::success("done");
                                    }}},
                                  tasks);
            Answers answers;
            Call later{"later", Json::object(), answers.responder()};
            const bool taken = dispatcher.dispatch(later);
            const auto given = answers.taken(); // before waiting: the answer came at once
            tasks.wait_idle();
            Json report{{"taken", taken}, {"ran", ran}, {"answers", Json::array()}};
            for (const auto& answer : given)
                report["answers"].push_back(
                    Json{{answer.kind == Answer::Kind::Success ? "ok" : "err", answer.value}});
            return report.dump();
        },
        why_not);
    if (!text)
        GTEST_SKIP() << why_not;
    const Json answer{{"err", "unable to start a worker thread: Resource temporarily unavailable"}};
    EXPECT_EQ(Json::parse(*text),
              (Json{{"taken", true}, {"ran", false}, {"answers", Json::array({answer})}}));
}

} // namespace
} // namespace zr::bridge
