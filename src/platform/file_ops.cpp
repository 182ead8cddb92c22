#include "platform/file_ops.h"

namespace zr::platform {

OsResult<void> write_file(const std::filesystem::path& file, std::string_view text, FileMode mode,
                          Durability durability) {
    return write_file(file,
                      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                      mode, durability);
}

} // namespace zr::platform
