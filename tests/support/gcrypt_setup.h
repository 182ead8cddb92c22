#pragma once

// libgcrypt is set up once per process, before any other call; the library under test may
// have done it already, and then its set-up stands. For the test units that call libgcrypt
// themselves (the Windows signer, the curve points).

#include <gcrypt.h>
#include <stdexcept>

namespace zr::test {

inline void set_up_gcrypt() {
    static const bool ok = [] {
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) != 0)
            return gcry_check_version(GCRYPT_VERSION) != nullptr;
        if (gcry_check_version(GCRYPT_VERSION) == nullptr)
            return false;
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    if (!ok)
        throw std::runtime_error("libgcrypt is older than its headers");
}

} // namespace zr::test
