#include "shell/page_bridge.h"

#include "bridge_script.h"

namespace zr::shell {

std::string_view bridge_script() {
    return k_bridge_script;
}

} // namespace zr::shell
