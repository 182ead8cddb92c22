#include "base/runtime.h"

#include <exception>
#include <new>
#include <stdexcept>

namespace zr {

Runtime::~Runtime() { wait_idle(); }

void Runtime::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        ++m_running;
    }
    std::thread([this, task = std::move(task)]() mutable {
        try {
            task();
            // Release what the task captured before it counts as ended.
            task = nullptr;
        } catch (...) {
            // A task answers its own call before it ends; an exception escaping it is a bug
            // in the task, and there is nobody left to report it to.
            std::terminate();
        }
        std::lock_guard lock(m_mutex);
        if (--m_running == 0)
            m_idle.notify_all();
    }).detach();
}

void Runtime::wait_idle() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_running == 0; });
}

std::string Runtime::describe_abnormal_end(std::exception_ptr fault) {
    try {
        std::rethrow_exception(fault);
    } catch (const std::bad_alloc&) {
        return "the worker thread ended abnormally: out of memory";
    } catch (const std::exception& error) {
        return std::string("the worker thread ended abnormally: ") + error.what();
    } catch (...) {
        return "the worker thread ended abnormally";
    }
}

} // namespace zr
