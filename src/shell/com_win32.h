#pragma once

// COM for the Windows shell without the Windows Runtime Library (which mingw-w64 lacks): an
// owning interface pointer, and completion and event handlers made from a function. Interface
// ids are always the SDK's own IID_ constants, passed in; none is written here.

#include <windows.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <objbase.h>
#include <string>
#include <unknwn.h>
#include <utility>

namespace zr::shell::win32 {

// One counted reference to a COM object, released when the owner goes.
template <typename T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr& other) : m_pointer(other.m_pointer) {
        if (m_pointer != nullptr)
            m_pointer->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : m_pointer(std::exchange(other.m_pointer, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_pointer, other.m_pointer);
        return *this;
    }
    ~ComPtr() { reset(); }

    // Takes over a reference the caller already holds (a fresh object, an out parameter).
    static ComPtr adopt(T* pointer) {
        ComPtr owner;
        owner.m_pointer = pointer;
        return owner;
    }
    // Adds a reference of its own to a pointer someone else keeps (an argument of a callback).
    static ComPtr share(T* pointer) {
        if (pointer != nullptr)
            pointer->AddRef();
        return adopt(pointer);
    }

    T* get() const { return m_pointer; }
    T* operator->() const { return m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }
    // The slot for an out parameter; whatever was held is released first.
    T** put() {
        reset();
        return &m_pointer;
    }
    void reset() {
        if (m_pointer != nullptr)
            std::exchange(m_pointer, nullptr)->Release();
    }
    // The same object through interface `U` (`iid` being U's), or null when it has none.
    template <typename U> ComPtr<U> query(const IID& iid) const {
        ComPtr<U> other;
        if (m_pointer != nullptr)
            m_pointer->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
        return other;
    }

private:
    T* m_pointer{nullptr};
};

// Memory a COM call handed over (CoTaskMemAlloc), freed with CoTaskMemFree.
template <typename T> class CoTaskMemPtr {
public:
    CoTaskMemPtr() = default;
    CoTaskMemPtr(const CoTaskMemPtr&) = delete;
    CoTaskMemPtr& operator=(const CoTaskMemPtr&) = delete;
    ~CoTaskMemPtr() { CoTaskMemFree(m_pointer); }
    T* get() const { return m_pointer; }
    T** put() {
        CoTaskMemFree(std::exchange(m_pointer, nullptr));
        return &m_pointer;
    }

private:
    T* m_pointer{nullptr};
};

// A copy of `text` in CoTaskMemAlloc memory, as a COM getter hands out strings; null when no
// memory is left.
LPWSTR co_task_copy(const std::wstring& text);

// The pieces of IUnknown every object of ours shares, for one interface or several: `iids`
// are the interfaces' IID_ constants, in the same order. IUnknown is the first interface's.
template <typename Interface, typename... More> class ComObject : public Interface, public More... {
    template <typename> using IidOf = const IID&;

public:
    explicit ComObject(const IID& iid, IidOf<More>... more) : m_iids{&iid, &more...} {}
    virtual ~ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        void* const faces[] = {static_cast<Interface*>(this), static_cast<More*>(this)...};
        *object = IsEqualIID(iid, IID_IUnknown) ? faces[0] : nullptr;
        for (std::size_t i = 0; i < m_iids.size() && *object == nullptr; ++i)
            if (IsEqualIID(iid, *m_iids[i]))
                *object = faces[i];
        if (*object == nullptr)
            return E_NOINTERFACE;
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

private:
    const std::array<const IID*, 1 + sizeof...(More)> m_iids;
    std::atomic<ULONG> m_references{1};
};

namespace detail {
template <typename Method> struct InvokeArguments;
template <typename Class, typename... Arguments>
struct InvokeArguments<HRESULT (Class::*)(Arguments...)> {
    using Function = std::function<HRESULT(Arguments...)>;
    template <typename Interface> class Handler final : public ComObject<Interface> {
    public:
        Handler(const IID& iid, Function function)
            : ComObject<Interface>(iid), m_function(std::move(function)) {}
        HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override {
            return m_function(arguments...);
        }

    private:
        Function m_function;
    };
};
} // namespace detail

// A completion or event handler of the SDK (any interface whose one method is Invoke) that
// runs `function`; `iid` is the interface's IID_ constant from the SDK's header.
template <typename Interface, typename Function>
ComPtr<Interface> make_handler(const IID& iid, Function function) {
    using Arguments = detail::InvokeArguments<decltype(&Interface::Invoke)>;
    using Handler = typename Arguments::template Handler<Interface>;
    return ComPtr<Interface>::adopt(
        new Handler(iid, typename Arguments::Function(std::move(function))));
}

} // namespace zr::shell::win32
