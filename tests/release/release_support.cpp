#include "release_support.h"

#include "release/mirrors.h"
#include "release/signature.h"
#include "support/subprocess.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace zr::test {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> hex_bytes(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

std::vector<std::uint8_t> pattern_bytes(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

struct SigningKey::Key {
    EVP_PKEY* pkey{};
    ~Key() { EVP_PKEY_free(pkey); }
};

SigningKey::SigningKey() : m_key(std::make_unique<Key>()) {
    m_key->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!m_key->pkey)
        throw std::runtime_error("cannot make an Ed25519 key");
}

SigningKey::SigningKey(std::span<const std::uint8_t> secret) : m_key(std::make_unique<Key>()) {
    m_key->pkey =
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size());
    if (!m_key->pkey)
        throw std::runtime_error("cannot load an Ed25519 secret");
}

SigningKey::~SigningKey() = default;
SigningKey::SigningKey(SigningKey&&) noexcept = default;
SigningKey& SigningKey::operator=(SigningKey&&) noexcept = default;

std::vector<std::uint8_t> SigningKey::public_key() const {
    std::vector<std::uint8_t> raw(32);
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(m_key->pkey, raw.data(), &length) != 1)
        throw std::runtime_error("cannot read the public key");
    return raw;
}

std::string SigningKey::public_key_b64() const {
    return release::encode_base64(public_key());
}

std::vector<std::uint8_t> SigningKey::sign_message(std::span<const std::uint8_t> message) const {
    std::vector<std::uint8_t> signature(64);
    std::size_t length = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool ok =
        context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key->pkey) == 1 &&
        EVP_DigestSign(context, signature.data(), &length, message.data(), message.size()) == 1;
    EVP_MD_CTX_free(context);
    if (!ok || length != 64)
        throw std::runtime_error("cannot sign");
    return signature;
}

std::string SigningKey::sign_release(std::span<const std::uint8_t> file) const {
    const auto digest = release::release_digest(file);
    return release::encode_base64(sign_message(digest));
}

release::Release publish(const std::filesystem::path& folder, std::span<const std::uint8_t> file,
                         const SigningKey& key, const std::string& version) {
    release::Release record{
        .version = version, .size = file.size(), .signature = key.sign_release(file)};
    write_file(folder / "dl" / std::string(release::k_launcher_name),
               std::string(file.begin(), file.end()));
    write_manifest(folder, release::release_to_json(record).dump());
    return record;
}

void write_manifest(const std::filesystem::path& folder, const std::string& body) {
    write_file(folder / "dl" / std::string(release::k_manifest_name), body);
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
