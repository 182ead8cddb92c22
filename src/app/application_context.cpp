#include "app/application_context.h"

#include "app/build_config.h"
#include "app/texts.h"
#include "assets/embedded.h"
#include "assets/permissions.h"
#include "platform/system_error.h"
#include "platform/thread.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <optional>

namespace zr::app {
namespace {

std::uint32_t big_endian(std::span<const std::uint8_t> bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

} // namespace

bool is_rgba_png(std::span<const std::uint8_t> png, std::uint32_t width, std::uint32_t height) {
    // Signature (8), IHDR length (4) and type (4), width (4), height (4), depth (1), colour (1).
    static constexpr std::array<std::uint8_t, 16> start{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                                                        0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    if (png.size() < 26 || !std::equal(start.begin(), start.end(), png.begin()))
        return false;
    constexpr std::uint8_t k_rgba = 6;
    return big_endian(png.subspan(16, 4)) == width && big_endian(png.subspan(20, 4)) == height &&
           png[24] == 8 && png[25] == k_rgba;
}

Result<shell::ApplicationContext> build_application_context() {
    shell::ApplicationContext context{
        .identity = {.product_name = "ZarnithRemake-setup",
                     .version = std::string(build_config().version),
                     .identifier = "dir.orerezivezere.daridedor"},
        .window = {.label = std::string(assets::k_main_window),
                   .title = "ZarnithRemake",
                   .start_page = "index.html",
                   .width = 500,
                   .height = 320,
                   .resizable = false,
                   .maximizable = false,
                   .decorated = false,
                   .background = {13, 13, 13},
                   .data_folder = "ZarnithRemake-setup"},
        .window_icon_png = assets::embedded_window_icon(),
        .assets = assets::embedded_page(),
    };
    auto has_default_document =
        std::any_of(context.assets.begin(), context.assets.end(),
                    [](const auto& asset) { return asset.key == "/index.html"; });
    if (!has_default_document)
        return fail(std::string(k_page_without_index));
    if (!is_rgba_png(context.window_icon_png, 32, 32))
        return fail(std::string(k_icon_not_rgba_png));
    return context;
}

Result<shell::ApplicationContext> build_context_on_thread(std::size_t stack_size) {
    std::optional<Result<shell::ApplicationContext>> context;
    auto thread =
        platform::Thread::start(stack_size, [&context] { context = build_application_context(); });
    if (!thread)
        return fail(context_thread_failure(platform::system_error_text(thread.error())));
    thread->join();
    // The thread has run to its end, so the context is set.
    assert(context.has_value());
    if (!*context)
        return fail(context_failure(context->error()));
    return std::move(*context);
}

} // namespace zr::app
