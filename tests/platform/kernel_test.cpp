// The kernel services the engine relies on. The same tests run against the
// POSIX stand-in natively and against the real Windows calls under Wine, so
// the stand-in is held to what Windows does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "../../src/platform/kernel.h"

namespace {

TEST(Event, AutoResetIsConsumedByTheWaitThatSeesIt) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // created not signalled
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // consumed
    EXPECT_TRUE(SetEvent(event));
    // Clears a signal that no wait has consumed, so the next wait has to run out its 20 ms.
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 20), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // An INFINITE wait would hang here if the wait before it had consumed the signal.
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

// `stage` is 1 once the thread runs, 2 once it has seen `go` and 3 just before it returns. The
// tests keep this struct on their stack, so they must not return before the thread is done with
// it.
struct Handoff {
    HANDLE go;
    std::atomic<int> stage{0};
};

unsigned WINAPI WaitThenFinish(void* arg) {
    auto* handoff = static_cast<Handoff*>(arg);
    handoff->stage = 1;
    // INFINITE waits until another thread signals.
    if (WaitForSingleObject(handoff->go, INFINITE) == WAIT_OBJECT_0) handoff->stage = 2;
    // Widens the gap between stages 2 and 3, so that a join which returned too early would be
    // caught reading 2.
    Sleep(30);
    handoff->stage = 3;
    return 0;
}

TEST(Thread, WaitingOnTheHandleJoinsTheThread) {
    Handoff handoff;
    handoff.go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    unsigned id = 0;
    HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &WaitThenFinish, &handoff, 0, &id));
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);  // blocked on the event
    // Stage 0 is allowed too, because the thread may not have been scheduled yet.
    EXPECT_LE(handoff.stage.load(), 1);
    SetEvent(handoff.go);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(handoff.stage.load(), 3);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // an ended thread stays signalled
    EXPECT_TRUE(CloseHandle(thread));
    CloseHandle(handoff.go);
}

unsigned WINAPI Nothing(void*) { return 0; }

TEST(Thread, ClosingAHandleDoesNotWaitForTheThread) {
    Handoff handoff;
    handoff.go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &WaitThenFinish, &handoff, 0, nullptr));
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(CloseHandle(thread));  // returns while the thread still waits
    EXPECT_LE(handoff.stage.load(), 1);
    SetEvent(handoff.go);
    // With the handle closed there is nothing left to wait on, so the test polls, up to 1000 times
    // 5 ms or about 5 seconds. Stage 3 is the thread's last use of `handoff`, so after it the
    // event can be closed.
    for (int i = 0; i < 1000 && handoff.stage.load() != 3; ++i) Sleep(5);
    EXPECT_EQ(handoff.stage.load(), 3);
    CloseHandle(handoff.go);
    HANDLE quick = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Nothing, nullptr, 0, nullptr));
    ASSERT_NE(quick, nullptr);
    EXPECT_EQ(WaitForSingleObject(quick, INFINITE), WAIT_OBJECT_0);
    CloseHandle(quick);
}

TEST(Handle, NullOrClosedHandleFailsTheWait) {
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    // Has to fail at once; blocking on a null handle would hang the test.
    EXPECT_EQ(WaitForSingleObject(nullptr, INFINITE), WAIT_FAILED);
    // Created signalled, so a wait that still reached the closed event would return WAIT_OBJECT_0
    // and fail the check.
    HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(nullptr));
}

CRITICAL_SECTION g_section;
std::atomic<bool> g_entered{false};

unsigned WINAPI EnterAndLeave(void*) {
    EnterCriticalSection(&g_section);
    g_entered = true;
    LeaveCriticalSection(&g_section);
    return 0;
}

TEST(CriticalSection, IsReentrantForItsOwnerAndExcludesOthers) {
    CRITICAL_SECTION& section = g_section;
    std::atomic<bool>& entered = g_entered;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);  // would deadlock if not re-entrant
    HANDLE other = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &EnterAndLeave, nullptr, 0, nullptr));
    ASSERT_NE(other, nullptr);
    Sleep(50);
    EXPECT_FALSE(entered.load());
    // Ownership is counted: two enters need two leaves, so this one takes the count from 2 to 1
    // and the other thread stays blocked.
    LeaveCriticalSection(&section);
    Sleep(20);
    EXPECT_FALSE(entered.load());  // still held once
    LeaveCriticalSection(&section);
    // Joining first makes sure the other thread has left the section before it is deleted.
    EXPECT_EQ(WaitForSingleObject(other, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(entered.load());
    CloseHandle(other);
    DeleteCriticalSection(&section);
}

TEST(Sleep, SleepsAtLeastRoughlyAsAsked) {
    const auto start = std::chrono::steady_clock::now();
    Sleep(40);
    // The bound is 10 ms under the 40 asked, as Sleep works in timer ticks and can return slightly
    // early. There is no upper bound, since a busy machine may delay the wake-up.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

}  // namespace
