// POSIX stand-in for the Windows kernel services declared in ../kernel.h.
//
// Every handle is a key into one process-wide table of kernel objects, held
// by shared_ptr: a wait keeps its object alive even while another thread
// closes the handle, and a closed or never-issued handle is simply not found
// (WAIT_FAILED). Keys are never reused.
#include "../kernel.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "../static_lock.h"

namespace {

// Set by tests: _beginthreadex then creates no thread, as when the system
// has none to give.
std::atomic<bool> g_refuseThreads{false};

struct KernelObject {
    virtual ~KernelObject() = default;
    // Waits until signalled or until `deadline`; consumes an auto-reset
    // signal. Returns WAIT_OBJECT_0 or WAIT_TIMEOUT.
    virtual DWORD Wait(DWORD milliseconds) = 0;
};

// A signal with a mutex and a condition variable; shared by events and by
// thread handles (which are signalled when the thread ends).
class Signal {
public:
    explicit Signal(bool manualReset, bool initialState)
        : manualReset_(manualReset), signalled_(initialState) {}

    void Set() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            signalled_ = true;
        }
        if (manualReset_) {
            changed_.notify_all();
        } else {
            changed_.notify_one();
        }
    }

    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = false;
    }

    DWORD Wait(DWORD milliseconds) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto ready = [this] { return signalled_; };
        if (milliseconds == INFINITE) {
            changed_.wait(lock, ready);
        } else if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
            return WAIT_TIMEOUT;
        }
        if (!manualReset_) signalled_ = false;
        return WAIT_OBJECT_0;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const bool manualReset_;
    bool signalled_;
};

class Event final : public KernelObject {
public:
    Event(bool manualReset, bool initialState) : signal(manualReset, initialState) {}
    DWORD Wait(DWORD milliseconds) override { return signal.Wait(milliseconds); }
    Signal signal;
};

// State shared by a thread handle and the running thread itself.
struct ThreadState {
    unsigned (*entry)(void*) = nullptr;
    void* arg = nullptr;
    void* library = nullptr;  // a dlopen reference the thread gives back as it exits
    Signal ended{true, false};  // manual reset: every waiter sees the end
};

class Thread final : public KernelObject {
public:
    explicit Thread(std::shared_ptr<ThreadState> state) : state_(std::move(state)) {}

    // Called once, right after the thread was created and before its handle
    // is given out.
    void Started(pthread_t id) {
        std::lock_guard<std::mutex> lock(joinMutex_);
        id_ = id;
        started_ = true;
    }

    // Closing a handle never blocks: a thread nobody joined is detached.
    ~Thread() override {
        if (started_ && !joined_) pthread_detach(id_);
    }

    DWORD Wait(DWORD milliseconds) override {
        if (state_->ended.Wait(milliseconds) != WAIT_OBJECT_0) return WAIT_TIMEOUT;
        // The entry has returned; reap the thread so that it is really gone
        // (no lingering task) when the wait reports its end.
        std::lock_guard<std::mutex> lock(joinMutex_);
        if (started_ && !joined_) {
            pthread_join(id_, nullptr);
            joined_ = true;
        }
        return WAIT_OBJECT_0;
    }

private:
    const std::shared_ptr<ThreadState> state_;
    std::mutex joinMutex_;
    pthread_t id_{};
    bool started_ = false;
    bool joined_ = false;
};

// The table of open handles. It exists only while a handle is open: the
// last CloseHandle frees it, so that a library unloaded with no handle open
// leaves no memory behind (it would be lost: nothing of the library's own
// runs at unload). Its lock and its last key are constant-initialised and
// need no destruction, so that handles may also be closed by static
// destructors of the host.
class HandleTable {
public:
    HANDLE Add(std::shared_ptr<KernelObject> object) {
        vtu::platform::StaticLockGuard lock(lock_);
        if (!objects_) objects_ = new Objects;
        const uintptr_t key = ++lastKey_;
        try {
            objects_->emplace(key, std::move(object));
        } catch (...) {
            DropIfEmpty();
            throw;
        }
        return reinterpret_cast<HANDLE>(key);
    }

    std::shared_ptr<KernelObject> Find(HANDLE handle) {
        vtu::platform::StaticLockGuard lock(lock_);
        auto it = Lookup(handle);
        return it ? *it : nullptr;
    }

    // Removes the entry; the object dies outside the lock, once the last
    // waiter holding it is done.
    bool Remove(HANDLE handle) {
        std::shared_ptr<KernelObject> object;
        vtu::platform::StaticLockGuard lock(lock_);
        std::shared_ptr<KernelObject>* entry = Lookup(handle);
        if (!entry) return false;
        object = std::move(*entry);
        objects_->erase(reinterpret_cast<uintptr_t>(handle));
        DropIfEmpty();
        return true;
    }

    size_t Count() {
        vtu::platform::StaticLockGuard lock(lock_);
        return objects_ ? objects_->size() : 0;
    }

    size_t InvalidUses() const { return invalidUses_.load(); }

private:
    typedef std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> Objects;

    // The entry of an open handle, or null (and counted) for any other value.
    std::shared_ptr<KernelObject>* Lookup(HANDLE handle) {
        if (objects_) {
            auto it = objects_->find(reinterpret_cast<uintptr_t>(handle));
            if (it != objects_->end()) return &it->second;
        }
        ++invalidUses_;
        return nullptr;
    }

    void DropIfEmpty() {
        if (objects_ && objects_->empty()) {
            delete objects_;
            objects_ = nullptr;
        }
    }

    vtu::platform::StaticLock lock_;
    Objects* objects_ = nullptr;  // guarded by lock_
    uintptr_t lastKey_ = 0;       // guarded by lock_; keys are never reused
    std::atomic<size_t> invalidUses_{0};
};

// Constant-initialised: no code runs for it at load or unload.
HandleTable g_handles;

HandleTable& Handles() { return g_handles; }

template <class T>
std::shared_ptr<T> FindAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(Handles().Find(handle));
}

// Has the C library call dlclose(library) as the calling thread's very last
// act, after its start routine has returned and every other thread-exit
// destructor has run (they run in reverse order of registration, and this
// one is registered first): the library's code may then go away without the
// thread ever returning into it. dlclose is called through a pointer of the
// destructor's type, which differs only in the result it ignores. The C
// library keeps the object named by the third argument loaded until the
// destructor has run: dlclose's own, which is never unloaded. When the
// registration fails the reference is kept for the life of the process.
void ReleaseAtThreadExit(void* library) {
    void (*const release)(void*) =
        reinterpret_cast<void (*)(void*)>(reinterpret_cast<void (*)()>(&dlclose));
    static_cast<void>(
        abi::__cxa_thread_atexit(release, library, reinterpret_cast<void*>(&dlclose)));
}

void* ThreadTrampoline(void* raw) {
    std::unique_ptr<std::shared_ptr<ThreadState>> holder(static_cast<std::shared_ptr<ThreadState>*>(raw));
    std::shared_ptr<ThreadState> state = *holder;
    holder.reset();
    if (state->library) ReleaseAtThreadExit(state->library);
    state->entry(state->arg);
    state->ended.Set();
    return nullptr;
}

// A new reference on the shared object that holds this code, or null when
// this code is part of the program itself (which is never unloaded).
void* HoldThisLibrary() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&HoldThisLibrary), &info) == 0 || !info.dli_fname) {
        return nullptr;
    }
    // RTLD_NOLOAD: only a reference on what is loaded already; the program's
    // own name matches no loaded object.
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

uintptr_t BeginThread(unsigned (*entry)(void*), void* arg, void* library, unsigned* threadId) {
    // Everything that can fail is done before the thread exists: once it
    // runs, nothing is left that could make this call report a failure.
    HANDLE handle = nullptr;
    std::shared_ptr<Thread> thread;
    std::unique_ptr<std::shared_ptr<ThreadState>> forThread;
    try {
        auto state = std::make_shared<ThreadState>();
        state->entry = entry;
        state->arg = arg;
        state->library = library;
        forThread.reset(new std::shared_ptr<ThreadState>(state));
        thread = std::make_shared<Thread>(std::move(state));
        handle = Handles().Add(thread);
    } catch (...) {
        return 0;
    }
    pthread_t id;
    // A refusal for testing stands for pthread_create failing, so that the
    // tests run this way back too.
    if (g_refuseThreads.load() || pthread_create(&id, nullptr, &ThreadTrampoline, forThread.get()) != 0) {
        CloseHandle(handle);
        return 0;
    }
    forThread.release();  // the thread's own now
    thread->Started(id);
    // Thread identifiers are small positive numbers, like Windows ones.
    static std::atomic<unsigned> lastId{0};
    if (threadId) *threadId = ++lastId;
    return reinterpret_cast<uintptr_t>(handle);
}

}  // namespace

HANDLE CreateEventW(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCWSTR) {
    try {
        return Handles().Add(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
    } catch (...) {
        return nullptr;
    }
}

BOOL SetEvent(HANDLE event) {
    auto object = FindAs<Event>(event);
    if (!object) return FALSE;
    object->signal.Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto object = FindAs<Event>(event);
    if (!object) return FALSE;
    object->signal.Reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto object = Handles().Find(handle);
    if (!object) return WAIT_FAILED;
    return object->Wait(milliseconds);
}

BOOL CloseHandle(HANDLE handle) { return Handles().Remove(handle) ? TRUE : FALSE; }

void InitializeCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void EnterCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_lock(&section->mutex); }

void LeaveCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_unlock(&section->mutex); }

void DeleteCriticalSection(CRITICAL_SECTION* section) { pthread_mutex_destroy(&section->mutex); }

void Sleep(DWORD milliseconds) {
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }

uintptr_t _beginthreadex(void*, unsigned, unsigned (*entry)(void*), void* arg, unsigned,
                         unsigned* threadId) {
    return BeginThread(entry, arg, nullptr, threadId);
}

namespace vtu {
namespace platform {

void RefuseThreadsForTesting(bool refuse) { g_refuseThreads.store(refuse); }

size_t OpenHandlesForTesting() { return Handles().Count(); }

size_t InvalidHandleUsesForTesting() { return Handles().InvalidUses(); }

uintptr_t BeginLibraryThread(unsigned (*entry)(void*), void* arg, unsigned* threadId) {
    void* library = HoldThisLibrary();
    const uintptr_t thread = BeginThread(entry, arg, library, threadId);
    // Not the last reference: the caller runs in the library.
    if (!thread && library) dlclose(library);
    return thread;
}

}  // namespace platform
}  // namespace vtu
