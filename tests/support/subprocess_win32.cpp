// Test support on Windows, run under Wine: zr-mirror, which is a Linux program. Wine can start
// one but gives no handle to wait for it or end it, so the mirror is started by the native
// mirror broker (tests/support/mirror-broker) and lives exactly as long as this program's
// connection to the broker.

#include "subprocess.h"

#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <winsock2.h>

namespace zr::test {

namespace fs = std::filesystem;

namespace {

// A Linux path as this program opens it: Wine shows the Linux root as drive Z:.
fs::path from_linux(const fs::path& linux_path) {
    const std::string text = linux_path.generic_string();
    return text.starts_with('/') ? fs::path("Z:" + text) : linux_path;
}

// The Linux path Wine maps the Windows path `path` to, through Wine's own export (absent on
// Windows, where these tests do not run).
std::string to_linux(const fs::path& path) {
    using Convert = char*(CDECL*)(const wchar_t*);
    static const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (convert == nullptr)
        throw std::runtime_error("zr-mirror needs Wine: wine_get_unix_file_name is missing");
    char* linux_path = convert(fs::absolute(path).wstring().c_str());
    if (linux_path == nullptr)
        throw std::runtime_error("Wine cannot map " + path.string() + " to a Linux path");
    std::string text(linux_path);
    HeapFree(GetProcessHeap(), 0, linux_path);
    return text;
}

bool is_windows_path(const std::string& text) {
    return text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) &&
           text[1] == ':' && (text[2] == '\\' || text[2] == '/');
}

// The broker's port, from the state file its fixture wrote ("PORT PID").
int broker_port() {
    const char* state = std::getenv("ZR_MIRROR_BROKER_STATE");
    const fs::path path =
        state != nullptr ? fs::path(state) : bin_dir().parent_path() / "mirror-broker.state";
    std::ifstream in(from_linux(path));
    int port = 0;
    if (!(in >> port) || port <= 0)
        throw std::runtime_error("no mirror broker: " + path.generic_string() +
                                 " is missing (the test needs zr_uses_mirror_broker)");
    return port;
}

void start_winsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            throw std::runtime_error("WSAStartup failed");
    });
}

} // namespace

Mirror::Mirror(const fs::path& root, const std::vector<std::string>& extra, int port) {
    start_winsock();
    std::string request = "--root\t" + to_linux(root) + "\t--port\t" + std::to_string(port);
    for (const auto& argument : extra)
        request += "\t" + (is_windows_path(argument) ? to_linux(argument) : argument);
    request += "\n";

    const SOCKET connection = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connection == INVALID_SOCKET)
        throw std::runtime_error("socket failed: " + std::to_string(WSAGetLastError()));
    m_broker_connection.reset(reinterpret_cast<void*>(connection), [](void* socket) {
        ::closesocket(reinterpret_cast<SOCKET>(socket));
    });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(broker_port()));
    if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot reach the mirror broker: " +
                                 std::to_string(WSAGetLastError()));
    if (::send(connection, request.data(), static_cast<int>(request.size()), 0) !=
        static_cast<int>(request.size()))
        throw std::runtime_error("cannot write to the mirror broker");

    std::string first;
    char byte = 0;
    while (::recv(connection, &byte, 1, 0) == 1 && byte != '\n')
        first.push_back(byte);
    // zr-mirror announces "listening <scheme>://127.0.0.1:<port>" once it accepts connections.
    const std::string prefix = "listening ";
    if (!first.starts_with(prefix))
        throw std::runtime_error("zr-mirror did not start: " +
                                 (first.empty() ? std::string("(no output)") : first));
    const auto address_text = first.substr(prefix.size());
    m_port = std::stoi(address_text.substr(address_text.rfind(':') + 1));
    m_base = address_text + "/dl";
}

} // namespace zr::test
