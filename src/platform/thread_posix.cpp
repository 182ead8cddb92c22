#include "platform/thread.h"

#include <memory>
#include <pthread.h>
#include <utility>

namespace zr::platform {

struct Thread::Handle {
    pthread_t thread{};
};

namespace {

// The attribute object's owner, so that every way out of start() destroys it.
class ThreadAttributes {
public:
    ThreadAttributes() : m_error(pthread_attr_init(&m_attributes)) {}
    ~ThreadAttributes() {
        if (m_error == 0)
            pthread_attr_destroy(&m_attributes);
    }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;

    int init_error() const { return m_error; }
    pthread_attr_t* get() { return &m_attributes; }

private:
    pthread_attr_t m_attributes;
    int m_error;
};

void* run_body(void* data) {
    const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(data));
    (*body)();
    return nullptr;
}

} // namespace

OsResult<Thread> Thread::start(std::size_t stack_size, std::function<void()> body) {
    ThreadAttributes attributes;
    if (int code = attributes.init_error(); code != 0)
        return os_fail(code);
    if (int code = pthread_attr_setstacksize(attributes.get(), stack_size); code != 0)
        return os_fail(code);
    auto handle = std::make_unique<Handle>();
    // The new thread owns its body from the moment it exists; until then, start() does.
    auto owned_body = std::make_unique<std::function<void()>>(std::move(body));
    if (int code = pthread_create(&handle->thread, attributes.get(), run_body, owned_body.get());
        code != 0)
        return os_fail(code);
    // From here run_body deletes it.
    [[maybe_unused]] std::function<void()>* handed_over = owned_body.release();
    // Joined from now on, however the Thread ends.
    return Thread(Owned<Handle, join_and_free>(handle.release()));
}

void Thread::join_and_free(Handle* handle) noexcept {
    pthread_join(handle->thread, nullptr);
    delete handle;
}

} // namespace zr::platform
