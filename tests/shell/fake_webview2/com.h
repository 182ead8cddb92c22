#pragma once

// The COM plumbing of the fake WebView2 runtime: an owning reference, reference-counted
// objects built on the generated stubs, and task-allocated strings as WebView2 hands them out.

#include "../../support/utf8_win32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <objbase.h>
#include <string>
#include <type_traits>
#include <utility>

namespace zr::fake {

// Owns one reference to a COM object and releases it when it goes.
template <class T> class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller already holds (a fresh object, an [out] parameter).
    static Ref adopt(T* object) {
        Ref ref;
        ref.m_object = object;
        return ref;
    }
    // Takes a reference of its own to an object the caller only borrows.
    static Ref share(T* object) {
        if (object != nullptr)
            object->AddRef();
        return adopt(object);
    }
    Ref(const Ref& other) : m_object(other.m_object) {
        if (m_object != nullptr)
            m_object->AddRef();
    }
    Ref(Ref&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~Ref() { reset(); }

    void reset() {
        if (T* object = std::exchange(m_object, nullptr))
            object->Release();
    }
    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // For an [out] parameter: drops what is held and answers the slot to fill.
    T** put() {
        reset();
        return &m_object;
    }
    // Hands one new reference to an [out] parameter of the caller, typed as T or as one of
    // T's interfaces.
    template <class Interface = T> HRESULT give(Interface** out) const {
        if (out == nullptr)
            return E_POINTER;
        *out = m_object;
        if (m_object != nullptr)
            m_object->AddRef();
        return S_OK;
    }

private:
    T* m_object{nullptr};
};

// A reference-counted object answering QueryInterface for every interface of its stub's
// chain; made with make<T>() and destroyed by its last Release.
template <class Stub> class Object : public Stub {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        bool known = IsEqualIID(iid, IID_IUnknown);
        for (unsigned i = 0; !known && i < Stub::chain_size; ++i)
            known = IsEqualIID(iid, *Stub::chain[i]);
        if (!known)
            return E_NOINTERFACE;
        // The chain is single inheritance, so one pointer serves every interface in it.
        *out = static_cast<typename Stub::Interface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    Object() = default;
    virtual ~Object() = default;

private:
    std::atomic<ULONG> m_references{1};
};

// A new object of type T with one reference, owned by the answer.
template <class T, class... Arguments> Ref<T> make(Arguments&&... arguments) {
    return Ref<T>::adopt(new T(std::forward<Arguments>(arguments)...));
}

// Copies `text` into task memory for an [out] LPWSTR, which the caller frees with
// CoTaskMemFree.
inline HRESULT give_text(const std::wstring& text, LPWSTR* out) {
    if (out == nullptr)
        return E_POINTER;
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*out == nullptr)
        return E_OUTOFMEMORY;
    std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
    return S_OK;
}

// Writes `value` to an [out] parameter that is not an interface or a text (a flag, a number,
// an enumerator, a rectangle), as the runtime's getters do: E_POINTER for no slot.
template <class T> HRESULT give_value(const std::type_identity_t<T>& value, T* out) {
    if (out == nullptr)
        return E_POINTER;
    *out = value;
    return S_OK;
}

// Owns a task-allocated string that the host hands to the fake.
class TaskText {
public:
    TaskText() = default;
    TaskText(const TaskText&) = delete;
    TaskText& operator=(const TaskText&) = delete;
    ~TaskText() { CoTaskMemFree(m_text); }
    LPWSTR* put() {
        CoTaskMemFree(m_text);
        m_text = nullptr;
        return &m_text;
    }
    std::wstring text() const { return m_text != nullptr ? m_text : L""; }
    bool empty() const { return m_text == nullptr; }

private:
    LPWSTR m_text{nullptr};
};

// UTF-16 to UTF-8, for the record.
using test::utf8;

// UTF-8 to UTF-16, for what the script names.
inline std::wstring wide(const std::string& text) {
    if (text.empty())
        return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

} // namespace zr::fake
