#include "base/deleter.h"
#include "platform/pinned_roots.h"
#include "platform/text_win32.h"
#include "platform/tls_server_win32.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>
// The SSL policy takes WinHTTP's SECURITY_FLAG_* values for the checks it leaves out.
#include <winhttp.h>

namespace zr::platform {

namespace {

void close_store(void* store) {
    CertCloseStore(static_cast<HCERTSTORE>(store), 0);
}

using Store = Owned<void, close_store>;

} // namespace

tl::expected<PinnedRoots, PinnedRootsFailure> PinnedRoots::load(const std::string& path) {
    using Cause = PinnedRootsFailure::Cause;
    std::ifstream in(std::filesystem::path(win32::to_wide(path)), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in)
        return tl::unexpected(PinnedRootsFailure{.cause = Cause::UnreadableFile, .code = 0});
    Store store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!store)
        return tl::unexpected(
            PinnedRootsFailure{.cause = Cause::System, .code = static_cast<int>(GetLastError())});
    const std::string pem = text.str();
    int added = 0;
    constexpr std::string_view k_begin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view k_end = "-----END CERTIFICATE-----";
    for (auto begin = pem.find(k_begin); begin != std::string::npos;
         begin = pem.find(k_begin, begin + 1)) {
        const auto end = pem.find(k_end, begin);
        if (end == std::string::npos)
            break;
        const std::string block = pem.substr(begin, end + k_end.size() - begin);
        DWORD size = 0;
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                  CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
            continue;
        std::vector<BYTE> der(size);
        if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                 CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr) &&
            CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), size,
                                             CERT_STORE_ADD_ALWAYS, nullptr))
            ++added;
    }
    if (added == 0)
        return tl::unexpected(PinnedRootsFailure{.cause = Cause::NoCertificate, .code = 0});
    return PinnedRoots(std::shared_ptr<void>(store.release(), close_store));
}

// The chain is built from the certificates the server sent and the pinned ones, beside the
// system's stores; its root must be one of the pinned certificates, and the chain may have no
// fault but an untrusted root (the pinned CA is in no system store). Wine's SSL policy check
// alone accepted a chain to the wrong CA, hence the explicit comparison of the root.
bool PinnedRoots::admit(const TlsServer& server) const {
    HCERTSTORE pinned = m_store.get();
    if (server.certificate == nullptr)
        return false;
    const Store candidates(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!candidates || !CertAddStoreToCollection(candidates.get(), pinned, 0, 0) ||
        (server.certificate->hCertStore != nullptr &&
         !CertAddStoreToCollection(candidates.get(), server.certificate->hCertStore, 0, 0)))
        return false;
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    const CERT_CHAIN_CONTEXT* raw_chain = nullptr;
    if (!CertGetCertificateChain(nullptr, server.certificate, nullptr, candidates.get(), &para, 0,
                                 nullptr, &raw_chain) ||
        raw_chain == nullptr)
        return false;
    const Owned<const CERT_CHAIN_CONTEXT, CertFreeCertificateChain> chain(raw_chain);
    if (chain->cChain != 1 || chain->rgpChain[0]->cElement == 0)
        return false;
    constexpr DWORD k_allowed = CERT_TRUST_IS_UNTRUSTED_ROOT;
    if ((chain->TrustStatus.dwErrorStatus & ~k_allowed) != 0)
        return false;
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    const CERT_CONTEXT* root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    const CERT_CONTEXT* found =
        CertFindCertificateInStore(pinned, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr);
    if (found == nullptr)
        return false;
    CertFreeCertificateContext(found);

    // The name and the use, as the system's policy checks them, with the root left to us.
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    std::wstring name(server.host);
    ssl.pwszServerName = name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    return CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status) &&
           status.dwError == 0;
}

} // namespace zr::platform
