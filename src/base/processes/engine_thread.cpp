#include "base/processes/engine_thread.h"

#include <pthread.h>

#include <exception>
#include <memory>
#include <system_error>

#include "base/memory/heap_room.h"

namespace tolvin {
namespace {

struct EngineWork {
    std::function<void()> body;
    std::exception_ptr failure;
};

void* engineMain(void* argument) {
    auto* work = static_cast<EngineWork*>(argument);
    // The name is at most 15 characters plus the terminator; failing to set it harms nothing.
    ::pthread_setname_np(::pthread_self(), kEngineThreadName);
    reserveHeapRoom();  // the engine's state and the scratch save fill its heap at start-up
    try {
        work->body();
    } catch (...) {
        work->failure = std::current_exception();
    }
    return nullptr;
}

void check(int error, const char* what) {
    if (error != 0) throw std::system_error(error, std::generic_category(), what);
}

// Makes the thread with the engine's stack; the caller joins or detaches it.
pthread_t createEngineThread(void* (*entry)(void*), void* argument) {
    pthread_attr_t attributes;
    check(::pthread_attr_init(&attributes), "cannot start the engine thread");
    pthread_t thread{};
    int error = ::pthread_attr_setstacksize(&attributes, kEngineStackBytes);
    if (error == 0) error = ::pthread_create(&thread, &attributes, entry, argument);
    ::pthread_attr_destroy(&attributes);
    check(error, "cannot start the engine thread");
    return thread;
}

void* detachedEngineMain(void* argument) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    ::pthread_setname_np(::pthread_self(), kEngineThreadName);
    reserveHeapRoom();  // the engine's state and the scratch save fill its heap at start-up
    (*body)();
    return nullptr;
}

}  // namespace

void runOnEngineThread(std::function<void()> body) {
    EngineWork work{std::move(body), nullptr};
    const pthread_t thread = createEngineThread(engineMain, &work);
    check(::pthread_join(thread, nullptr), "cannot wait for the engine thread");
    if (work.failure) std::rethrow_exception(work.failure);
}

void startDetachedEngineThread(std::function<void()> body) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    const pthread_t thread = createEngineThread(detachedEngineMain, owned.get());
    owned.release();  // the thread owns it now
    ::pthread_detach(thread);
}

}  // namespace tolvin
