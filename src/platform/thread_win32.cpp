#include "platform/handle_win32.h"
#include "platform/thread.h"

#include <memory>
#include <process.h>
#include <utility>

namespace zr::platform {

struct Thread::Handle {
    win32::Handle thread;
};

namespace {

unsigned __stdcall run_body(void* data) {
    const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(data));
    (*body)();
    return 0;
}

} // namespace

OsResult<Thread> Thread::start(std::size_t stack_size, std::function<void()> body) {
    if (stack_size > 0xFFFFFFFFu)
        return os_fail(ERROR_INVALID_PARAMETER);
    auto handle = std::make_unique<Handle>();
    // The new thread owns its body from the moment it exists; until then, start() does.
    auto owned_body = std::make_unique<std::function<void()>>(std::move(body));
    // _beginthreadex, not CreateThread, so that the C runtime is set up for the thread. The
    // size is the stack's reservation, which is what bounds how deep the body may go.
    const std::uintptr_t thread =
        _beginthreadex(nullptr, static_cast<unsigned>(stack_size), run_body, owned_body.get(),
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0) {
        const DWORD error = GetLastError();
        return os_fail(static_cast<int>(error != 0 ? error : ERROR_NOT_ENOUGH_MEMORY));
    }
    owned_body.release();
    handle->thread = win32::Handle(reinterpret_cast<HANDLE>(thread));
    // Joined from now on, however the Thread ends.
    return Thread(Owned<Handle, join_and_free>(handle.release()));
}

void Thread::join_and_free(Handle* handle) noexcept {
    WaitForSingleObject(handle->thread.get(), INFINITE);
    delete handle;
}

} // namespace zr::platform
