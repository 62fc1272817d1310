// The threads-library services the DLL's C++ runtime gets from the DLL
// itself (src/platform/win/runtime_threads.cpp), called here by their own
// names: this program's runtime keeps winpthreads' (it is not linked with
// the DLL's --wrap options), so freeing every key here frees only the
// tests' own.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../../src/platform/kernel.h"
#include "../../src/platform/win/runtime_threads.h"

extern "C" {
int __wrap_pthread_once(pthread_once_t* once, void (*init)(void));
int __wrap_pthread_key_create(pthread_key_t* key, void (*destructor)(void*));
int __wrap_pthread_key_delete(pthread_key_t key);
void* __wrap_pthread_getspecific(pthread_key_t key);
int __wrap_pthread_setspecific(pthread_key_t key, const void* value);
}

namespace {

std::atomic<int> g_runs{0};
std::atomic<bool> g_finished{false};

void SlowInit() {
    g_runs.fetch_add(1);
    Sleep(100);
    g_finished.store(true);
}

// Callers racing a slow initialiser: it runs once, and no caller returns
// before it has finished.
TEST(RuntimeOnce, RacingCallersRunTheInitialiserOnceAndReturnAfterIt) {
    pthread_once_t once = PTHREAD_ONCE_INIT;
    constexpr int kCallers = 8;
    std::atomic<int> ready{0};
    std::atomic<int> sawUnfinished{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&] {
            ready.fetch_add(1);
            while (ready.load() < kCallers) std::this_thread::yield();
            EXPECT_EQ(__wrap_pthread_once(&once, SlowInit), 0);
            if (!g_finished.load()) sawUnfinished.fetch_add(1);
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(g_runs.load(), 1);
    EXPECT_EQ(sawUnfinished.load(), 0);
    EXPECT_EQ(__wrap_pthread_once(&once, SlowInit), 0);
    EXPECT_EQ(g_runs.load(), 1);
}

int g_throwingCalls = 0;
void ThrowFirstTime() {
    if (++g_throwingCalls == 1) throw std::runtime_error("first");
}

// std::call_once's rule: an initialiser that leaves by an exception has not
// run, and the next caller runs it.
TEST(RuntimeOnce, AnInitialiserThatThrowsLeavesItToTheNextCaller) {
    pthread_once_t once = PTHREAD_ONCE_INIT;
    EXPECT_THROW(__wrap_pthread_once(&once, ThrowFirstTime), std::runtime_error);
    EXPECT_EQ(__wrap_pthread_once(&once, ThrowFirstTime), 0);
    EXPECT_EQ(__wrap_pthread_once(&once, ThrowFirstTime), 0);
    EXPECT_EQ(g_throwingCalls, 2);
}

void Unexpected() { ADD_FAILURE() << "a once already run was run again"; }
void Nothing() {}

// A once run by winpthreads' own pthread_once reads as run here, and the
// other way round.
TEST(RuntimeOnce, SharesTheThreadsLibrarysEncoding) {
    pthread_once_t theirs = PTHREAD_ONCE_INIT;
    ASSERT_EQ(pthread_once(&theirs, Nothing), 0);
    EXPECT_EQ(__wrap_pthread_once(&theirs, Unexpected), 0);
    pthread_once_t ours = PTHREAD_ONCE_INIT;
    ASSERT_EQ(__wrap_pthread_once(&ours, Nothing), 0);
    EXPECT_EQ(pthread_once(&ours, Unexpected), 0);
}

// What a key's destructor was given.
std::atomic<int> g_destroyed{0};
std::atomic<void*> g_lastDestroyed{nullptr};
void CountDestroyed(void* value) {
    g_destroyed.fetch_add(1);
    g_lastDestroyed.store(value);
}

class RuntimeKeys : public ::testing::Test {
protected:
    void SetUp() override {
        g_destroyed = 0;
        g_lastDestroyed = nullptr;
    }
    void TearDown() override { vtu::platform::FreeRuntimeKeys(); }
};

// Each thread has its own value, the destructor gets it as that thread ends,
// and reading a value leaves the caller's last error as it was.
TEST_F(RuntimeKeys, ValuesArePerThreadAndDestroyedAsTheThreadEnds) {
    pthread_key_t key;
    ASSERT_EQ(__wrap_pthread_key_create(&key, CountDestroyed), 0);
    int mine = 0, theirs = 0;
    ASSERT_EQ(__wrap_pthread_setspecific(key, &mine), 0);
    std::thread([&] {
        EXPECT_EQ(__wrap_pthread_getspecific(key), nullptr);
        EXPECT_EQ(__wrap_pthread_setspecific(key, &theirs), 0);
        SetLastError(ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(__wrap_pthread_getspecific(key), &theirs);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }).join();
    EXPECT_EQ(g_destroyed.load(), 1);
    EXPECT_EQ(g_lastDestroyed.load(), &theirs);
    EXPECT_EQ(__wrap_pthread_getspecific(key), &mine);
    ASSERT_EQ(__wrap_pthread_setspecific(key, nullptr), 0);
}

// Freeing the keys at unload destroys the values of threads still running
// (no callback into the unloaded DLL is left for their end), and frees the
// slots for the next load.
TEST_F(RuntimeKeys, FreeingTheKeysDestroysEveryThreadsValue) {
    pthread_key_t key;
    ASSERT_EQ(__wrap_pthread_key_create(&key, CountDestroyed), 0);
    int value = 0;
    HANDLE valueSet = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE finish = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(valueSet && finish);
    std::thread running([&] {
        EXPECT_EQ(__wrap_pthread_setspecific(key, &value), 0);
        SetEvent(valueSet);
        WaitForSingleObject(finish, 30000);
    });
    ASSERT_EQ(WaitForSingleObject(valueSet, 30000), WAIT_OBJECT_0);
    vtu::platform::FreeRuntimeKeys();
    EXPECT_EQ(g_destroyed.load(), 1);
    EXPECT_EQ(g_lastDestroyed.load(), &value);
    SetEvent(finish);
    running.join();
    EXPECT_EQ(g_destroyed.load(), 1);  // not again as the thread ended
    CloseHandle(valueSet);
    CloseHandle(finish);
    std::vector<pthread_key_t> keys(8);
    for (pthread_key_t& each : keys) EXPECT_EQ(__wrap_pthread_key_create(&each, nullptr), 0);
}

// Deleting a key runs no destructor, whatever values threads hold.
TEST_F(RuntimeKeys, DeletingAKeyRunsNoDestructor) {
    pthread_key_t key;
    ASSERT_EQ(__wrap_pthread_key_create(&key, CountDestroyed), 0);
    int value = 0;
    ASSERT_EQ(__wrap_pthread_setspecific(key, &value), 0);
    EXPECT_EQ(__wrap_pthread_key_delete(key), 0);
    EXPECT_EQ(g_destroyed.load(), 0);
    EXPECT_EQ(__wrap_pthread_key_delete(key), EINVAL);
}

}  // namespace
