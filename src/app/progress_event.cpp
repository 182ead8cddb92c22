#include "app/progress_event.h"

#include "base/json.h"

namespace zr::app {

std::string progress_payload(std::string_view phase, double percent) {
    // Put together around the JSON library's string escaping, because its number printer
    // sometimes writes a 17th digit where a shorter form reads back the same.
    return "{\"phase\":" + bridge::Json(phase).dump() + ",\"percent\":" + json_double(percent) +
           "}";
}

void emit_progress(bridge::EventSink& events, std::string_view phase, double percent) {
    events.emit("install-progress", progress_payload(phase, percent));
}

release::ProgressFn progress_events(bridge::EventSink& events) {
    return [&events](std::string_view phase, double percent) {
        emit_progress(events, phase, percent);
    };
}

} // namespace zr::app
