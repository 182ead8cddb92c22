#include "app/progress_event.h"

#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace zr::app {
namespace {

// Keeps every event it is sent, as the page would receive it.
class RecordedEvents final : public bridge::EventSink {
public:
    void emit(std::string_view event, std::string payload_json) override {
        sent.emplace_back(std::string(event), std::move(payload_json));
    }
    std::vector<std::pair<std::string, std::string>> sent;
};

TEST(ProgressEvent, PayloadIsPhaseThenTheShortestPercent) {
    struct Case {
        const char* phase;
        double percent;
        const char* payload;
    };
    const Case cases[] = {
        // phase          percent                                   payload
        {"connecting", 0.0, R"({"phase":"connecting","percent":0.0})"},
        {"downloading", 12.5, R"({"phase":"downloading","percent":12.5})"},
        {"downloading", 100.0 / 3.0, R"({"phase":"downloading","percent":33.333333333333336})"},
        {"downloading", 150.0, R"({"phase":"downloading","percent":150.0})"},
        {"installing", 100.0, R"({"phase":"installing","percent":100.0})"},
        {"done", std::numeric_limits<double>::quiet_NaN(), R"({"phase":"done","percent":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(progress_payload(c.phase, c.percent), c.payload);
    }
}

// The download's callback reaches the page as `install-progress` events, in the order of the
// reports.
TEST(ProgressEvent, ReportsBecomeInstallProgressEventsInOrder) {
    RecordedEvents events;
    const release::ProgressFn report = progress_events(events);
    report("connecting", 0.0);
    report("downloading", 50.0);
    emit_progress(events, "done", 100.0);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"install-progress", R"({"phase":"connecting","percent":0.0})"},
        {"install-progress", R"({"phase":"downloading","percent":50.0})"},
        {"install-progress", R"({"phase":"done","percent":100.0})"},
    };
    EXPECT_EQ(events.sent, expected);
}

} // namespace
} // namespace zr::app
