// Loading and unloading the library as a plug-in host does, and how the
// library's runtime loader treats modules it must refuse. Each test runs in a
// process of its own: a first load, or a first look-up of the runtime, needs
// a fresh process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer's allocator replaces malloc; its own count of bytes in use.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define VANTU_SANITIZED_HEAP 1
#else
#include <malloc.h>
#endif
#endif

namespace host {
namespace {

constexpr std::chrono::seconds kWaitLimit{10};

// Counts the frames a camera delivers; a test waits on it. A throwing one
// lets an exception escape from every event, after counting it.
class FrameCounter final : public IEventCallback {
public:
    explicit FrameCounter(bool throwing = false) : throwing_(throwing) {}
    void OnEvent(IVantu*, int32_t code, int64_t, int64_t) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (code == EVENT_FRAME) ++frames_;
            changed_.notify_all();
        }
        if (throwing_) throw std::runtime_error("the host's sink throws");
    }
    int Frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    bool WaitForFrames(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kWaitLimit, [&] { return frames_ >= count; });
    }

private:
    const bool throwing_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int frames_ = 0;
};

// What the process holds: bytes in use on its heaps, open handles (file
// descriptors natively) and, on Windows, the lowest free TLS and FLS indices
// (each index a module keeps raises one by one).
struct Usage {
    size_t heapBytes = 0;
    size_t handles = 0;
    size_t tlsIndex = 0;
    size_t flsIndex = 0;
};

Usage Measure() {
    Usage usage;
#if defined(_WIN32)
    // The indices first: the system's first use of fiber-local storage on
    // this thread allocates its own record, which the heaps then count from
    // the first measure on.
    const DWORD index = TlsAlloc();
    TlsFree(index);
    usage.tlsIndex = index;
    const DWORD fiberIndex = FlsAlloc(nullptr);
    FlsFree(fiberIndex);
    usage.flsIndex = fiberIndex;
    // Every heap of the process (the C runtime's among them), block by block.
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
    heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
    for (HANDLE heap : heaps) {
        if (!HeapLock(heap)) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heap, &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) usage.heapBytes += entry.cbData;
        }
        HeapUnlock(heap);
    }
    // Handle values are multiples of 4 from 4 up; GetProcessHandleCount is
    // not implemented by Wine.
    for (uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++usage.handles;
    }
#else
#if defined(VANTU_SANITIZED_HEAP)
    usage.heapBytes = __sanitizer_get_current_allocated_bytes();
#else
    usage.heapBytes = mallinfo2().uordblks;
#endif
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (readdir(fds)) ++usage.handles;
        closedir(fds);
    }
#endif
    return usage;
}

const char* const kSimFolder = VANTU_LOADER_SIM_FOLDER;

// A host unloads the library while a camera runs: the worker holds the
// library, so the camera goes on, and the process ends normally with the
// worker still running (this test's exit status is the process's).
TEST(Unload, WithACameraRunningTheCameraGoesOnAndTheProcessLives) {
    VantuApi api;
    std::string error;
    void* library = OpenVantu(kSimFolder, &api, &error);
    ASSERT_TRUE(library) << error;
    auto* sink = new FrameCounter;  // left to the worker, which outlives the test
    IVantu* camera = api.createInstance(sink);
    ASSERT_TRUE(camera);
    ASSERT_EQ(camera->Start(), 1);
    ASSERT_TRUE(sink->WaitForFrames(2));
    CloseModule(library);
    EXPECT_TRUE(StagedModuleLoaded(kSimFolder, VANTU_HOST_LIBRARY_FILE));
    EXPECT_TRUE(sink->WaitForFrames(sink->Frames() + 3));
}

// A plug-in host loads the library, runs a camera and unloads it, again and
// again: each cycle gives back everything it took (the library is unloaded
// once its camera is gone, and the heaps and handles stay where they were).
// With a sink that throws, the library catches an exception on its worker
// in every cycle, which makes the C++ runtime keep that thread's exception
// state.
class RepeatedUnload : public ::testing::TestWithParam<bool> {};

TEST_P(RepeatedUnload, IsFlat) {
    const bool sinkThrows = GetParam();
#if defined(_WIN32) && defined(__i386__)
    if (sinkThrows) GTEST_SKIP() << "on i686 an exception escaping OnEvent ends the process (vantu.h, Exceptions)";
#endif
    constexpr int kCycles = 100;
    // The first cycles load what stays for the process (the runtime module,
    // the C runtime's own first allocations) and are not counted.
    constexpr int kWarmUp = 2;
    constexpr size_t kCounted = kCycles - kWarmUp;
    // What the DLL's C++ runtime keeps of every load (see vantu.h, "Loading
    // and unloading"): 20 bytes for each of its locks that the load used, the
    // unwinder's on i686 and, once an exception was caught, that of its
    // emulated thread-locals. No handle and no TLS or FLS index may stay.
#if defined(_WIN32)
    constexpr size_t kLockBytes = 32;
#if defined(__i386__)
    const size_t keptPerLoad = kLockBytes;  // a throwing sink is skipped above
#else
    const size_t keptPerLoad = sinkThrows ? kLockBytes : 0;
#endif
#else
    const size_t keptPerLoad = 0;
#endif
    // Far below what the C++ runtime's emergency exception buffer (19 KB on
    // i686, 75 KB on x86-64) would add up to if it were left behind by each
    // load: the heaps' own bookkeeping may move a little.
    constexpr size_t kHeapSlack = 8 * 1024;
    Usage warm;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        if (cycle == kWarmUp) warm = Measure();
        VantuApi api;
        std::string error;
        void* library = OpenVantu(kSimFolder, &api, &error);
        ASSERT_TRUE(library) << error;
        {
            FrameCounter sink(sinkThrows);
            IVantu* camera = api.createInstance(&sink);
            ASSERT_TRUE(camera);
            ASSERT_EQ(camera->Start(), 1);
            EXPECT_TRUE(sink.WaitForFrames(1));
            api.destroyInstance(camera);
        }
        CloseModule(library);
        ASSERT_FALSE(StagedModuleLoaded(kSimFolder, VANTU_HOST_LIBRARY_FILE));
    }
    const Usage after = Measure();
    std::printf("over %zu cycles: heap %zu -> %zu bytes, handles %zu -> %zu, TLS index %zu -> %zu, "
                "FLS index %zu -> %zu\n",
                kCounted, warm.heapBytes, after.heapBytes, warm.handles, after.handles, warm.tlsIndex,
                after.tlsIndex, warm.flsIndex, after.flsIndex);
    // Under ThreadSanitizer the count grows by about 170 bytes a cycle that
    // the other builds, AddressSanitizer's leak check included, do not see:
    // the sanitizer's own keeping of what was loaded.
#if defined(__SANITIZE_THREAD__)
    constexpr bool kHeapCompared = false;
#else
    constexpr bool kHeapCompared = true;
#endif
    if (kHeapCompared) {
        EXPECT_LE(after.heapBytes, warm.heapBytes + kCounted * keptPerLoad + kHeapSlack);
    }
    EXPECT_LE(after.handles, warm.handles);
    EXPECT_LE(after.tlsIndex, warm.tlsIndex);
    EXPECT_LE(after.flsIndex, warm.flsIndex);
}

INSTANTIATE_TEST_SUITE_P(Sink, RepeatedUnload, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Throwing" : "Quiet";
                         });

// Runtime modules the loader must refuse, each staged beside a copy of the
// library: every probe loads the module, refuses it and unloads it again, so
// nothing of it is left loaded (no reference piles up) and the probe answers
// as without a runtime.
struct Refused {
    const char* name;
    const char* folder;
};

class RefusedRuntime : public ::testing::TestWithParam<Refused> {};

void ProbeAHundredTimes(const char* folder) {
    VantuApi api;
    std::string error;
    ASSERT_TRUE(OpenVantu(folder, &api, &error)) << error;
    for (int probe = 0; probe < 100; ++probe) {
        EXPECT_FALSE(probe % 2 ? api.hasRSSDK() : api.checkEnv());
        ASSERT_FALSE(StagedModuleLoaded(folder, VANTU_HOST_RUNTIME_FILE)) << "left loaded by probe " << probe;
    }
}

TEST_P(RefusedRuntime, IsUnloadedByEveryProbe) {
#if defined(_WIN32) && defined(__i386__)
    // On i686 Windows each module unwinds with its own runtime, which finds
    // no handler in the library's frames: an exception thrown by the module
    // ends the process there, before the library could catch it.
    if (std::string(GetParam().name) == "EntryThrows") {
        EXPECT_EXIT(ProbeAHundredTimes(GetParam().folder), ::testing::ExitedWithCode(3), "") << "abort()";
        return;
    }
#endif
    ProbeAHundredTimes(GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(
    Each, RefusedRuntime,
    ::testing::Values(Refused{"EntryThrows", VANTU_LOADER_THROWING_FOLDER},
                      Refused{"OlderVersion", VANTU_LOADER_OLDER_FOLDER},
                      Refused{"NoSessionFactory", VANTU_LOADER_NO_FACTORY_FOLDER}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// What becomes of an exception that a host lets escape from OnEvent or from
// the log hook (which it must not do). The library (no runtime beside it:
// the setup fails once, then every frame step logs a line) catches what its
// own C++ runtime can: natively, and on x86-64 Windows, where unwinding goes
// through the system's tables of every module. On i686 Windows each module
// unwinds with its own runtime, which finds no handler in the library's
// frames: the process ends in the host's runtime.
std::atomic<int> g_thrownLines{0};

void VTU_CALL ThrowingLogHook(const vtu_char16*) {
    ++g_thrownLines;
    throw std::runtime_error("a log hook that throws");
}

class ThrowingSink final : public IEventCallback {
public:
    void OnEvent(IVantu*, int32_t, int64_t, int64_t) override {
        ++events;
        if (throws) throw std::runtime_error("a sink that throws");
    }
    std::atomic<int> events{0};
    bool throws = true;
};

// Waits, bounded, until `done` holds.
template <class Done>
bool WaitUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Starts a camera whose sink throws, or whose log hook does, and waits
// until the worker has gone on past the throws; then ends the process.
void RunPastThrows(bool hookThrows) {
    VantuApi api;
    std::string error;
    ASSERT_TRUE(OpenVantu(VANTU_LOADER_BARE_FOLDER, &api, &error)) << error;
    if (hookThrows) api.setLogHook(&ThrowingLogHook);
    static ThrowingSink sink;
    sink.throws = !hookThrows;
    IVantu* camera = api.createInstance(&sink);
    ASSERT_TRUE(camera);
    ASSERT_EQ(camera->Start(), 1);
    ASSERT_TRUE(WaitUntil([] { return sink.events.load() == 1; }));
    if (hookThrows) {
        ASSERT_TRUE(WaitUntil([] { return g_thrownLines.load() >= 3; }));
    }
    camera->Stop();
    api.destroyInstance(camera);
    std::exit(0);
}

TEST(Exceptions, EscapingOnEventOrTheLogHook) {
    for (const bool hookThrows : {false, true}) {
        SCOPED_TRACE(hookThrows ? "the log hook throws" : "the sink throws");
#if defined(_WIN32) && defined(__i386__)
        const int status = 3;  // abort()
#else
        const int status = 0;
#endif
        EXPECT_EXIT(RunPastThrows(hookThrows), ::testing::ExitedWithCode(status), "");
    }
}

typedef int(VTU_CALL* EntryCallsFn)();

// Probes racing on several threads in a fresh process while the module's
// entry point takes its time: the loader lets one of them load the module
// and call the entry point, the others wait for its answer.
TEST(RuntimeEntry, IsCalledOnceByProbesRacingInAFreshProcess) {
    const char* folder = VANTU_LOADER_SLOW_FOLDER;
    VantuApi api;
    std::string error;
    ASSERT_TRUE(OpenVantu(folder, &api, &error)) << error;
    // The same instance the library loads (by the same path), for its count.
    void* runtime = OpenStagedModule(folder, VANTU_HOST_RUNTIME_FILE, &error);
    ASSERT_TRUE(runtime) << error;
    auto entryCalls = reinterpret_cast<EntryCallsFn>(ModuleSymbol(runtime, "VtuMinimalRuntime_EntryCalls"));
    ASSERT_TRUE(entryCalls);
    ASSERT_EQ(entryCalls(), 0);

    constexpr int kProbes = 6;
    std::atomic<int> ready{0};
    std::vector<std::thread> probes;
    for (int i = 0; i < kProbes; ++i) {
        probes.emplace_back([&] {
            ++ready;
            while (ready.load() < kProbes) std::this_thread::yield();
            api.hasRSSDK();  // the minimal runtime has no camera: false
        });
    }
    for (std::thread& probe : probes) probe.join();
    EXPECT_EQ(entryCalls(), 1);
    EXPECT_FALSE(api.checkEnv());
    EXPECT_EQ(entryCalls(), 1);  // accepted once, for good
}

}  // namespace
}  // namespace host
