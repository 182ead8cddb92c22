#pragma once

// Test support on Windows: an environment variable set for a scope.

#include <windows.h>

#include <cstdlib>
#include <string>

namespace zr::test {

// Sets an environment variable of this process (and so of the programs it starts) for the
// life of the object.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const std::wstring& value) : m_name(name) {
        SetEnvironmentVariableW(name, value.c_str());
        _wputenv_s(name, value.c_str());
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() {
        SetEnvironmentVariableW(m_name, nullptr);
        _wputenv_s(m_name, L"");
    }

private:
    const wchar_t* m_name;
};

} // namespace zr::test
