#pragma once

// An install's progress reports as the page receives them: the `install-progress` event and
// its payload.

#include "bridge/call.h"
#include "release/download.h"

#include <string>
#include <string_view>

namespace zr::app {

// The serialised progress report: {"phase":…,"percent":…}, phase first, percent as the
// shortest number that reads back as the same double (whole values keep ".0").
std::string progress_payload(std::string_view phase, double percent);

// Sends one `install-progress` event; a failure to deliver is the sink's and is ignored.
void emit_progress(bridge::EventSink& events, std::string_view phase, double percent);

// A progress callback for the download that sends each report to `events`, which must
// outlive it.
release::ProgressFn progress_events(bridge::EventSink& events);

} // namespace zr::app
