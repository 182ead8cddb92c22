#include "release_support.h"

#include "release/mirrors.h"
#include "support/subprocess.h"
#include "support/temp_folder.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace zr::test {

release::Release publish(const std::filesystem::path& folder, std::span<const std::uint8_t> file,
                         const SigningKey& key, const std::string& version) {
    release::Release record{
        .version = version, .size = file.size(), .signature = key.sign_release(file)};
    write_text(folder / "dl" / std::string(release::k_launcher_name),
               std::string(file.begin(), file.end()));
    write_manifest(folder, release::release_to_json(record).dump());
    return record;
}

void write_manifest(const std::filesystem::path& folder, const std::string& body) {
    write_text(folder / "dl" / std::string(release::k_manifest_name), body);
}

void make_pki(const std::filesystem::path& folder) {
    const std::string command =
        "'" + (source_dir() / "scripts" / "make-pki").string() + "' '" + folder.string() + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("scripts/make-pki failed");
}

int closed_port() {
    // The socket stays bound (without listening) for the rest of the test program, so that
    // connecting to its port is refused and no mirror started later can be given the port.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot find a free port");
    return ntohs(address.sin_port);
}

} // namespace zr::test
