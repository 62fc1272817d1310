// The log hook's install rule and the SDK probes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "../../src/boundary/log_hook.h"
#include "fake_sdk.h"

// These flags belong to the whole process and a true answer sticks, so the Probes fixture clears
// both before each test. Without that, the case that expects false would depend on which test ran
// first.
extern std::atomic<bool> g_bHasRSSDK;
extern std::atomic<bool> g_bEnvOK;

namespace {

std::vector<std::string> g_firstLines;
std::vector<std::string> g_secondLines;
void FirstHook(const vtu_char16* line) { g_firstLines.push_back(fake::Narrow(line)); }
void SecondHook(const vtu_char16* line) { g_secondLines.push_back(fake::Narrow(line)); }

TEST(LogHook, FirstNonNullInstallWinsForGood) {
    const LogHook previous = g_pfnLogHook.exchange(nullptr);  // this process starts afresh
    VTU_SetLogHook(nullptr);
    EXPECT_EQ(g_pfnLogHook.load(), nullptr);
    vtu::WriteLog(VTU_TEXT("lost"));  // no hook: goes nowhere

    VTU_SetLogHook(&FirstHook);
    // With FirstHook in place, neither a second hook nor null replaces it; the line written next
    // must reach FirstHook alone.
    VTU_SetLogHook(&SecondHook);
    VTU_SetLogHook(nullptr);
    vtu::WriteLog(VTU_TEXT("PXCSession::Init failed"));
    EXPECT_EQ(g_firstLines, std::vector<std::string>{"PXCSession::Init failed"});
    EXPECT_TRUE(g_secondLines.empty());
    // A direct store goes round the install rule, since VTU_SetLogHook would refuse to replace
    // FirstHook. Left in place, FirstHook would keep the journal's own hook from being installed
    // by later tests.
    g_pfnLogHook.store(previous);
}

class Probes : public ::testing::Test {
protected:
    void SetUp() override {
        fake::InstallJournalLogHook();
        g_bHasRSSDK.store(false);
        g_bEnvOK.store(false);
    }
    fake::Sdk sdk;
};

TEST_F(Probes, FalseWithoutARuntimeAndResetChangesNothing) {
    sdk.FailAt(fake::Fail::kNoSession);
    EXPECT_FALSE(VTU_HasRSSDK());
    EXPECT_FALSE(VTU_CheckEnv());
    EXPECT_TRUE(VTU_ResetCheckState());
    EXPECT_FALSE(VTU_HasRSSDK());
    // One stage further: the session now exists when the failure comes, so the empty Alive below
    // also shows that the probe gave it back.
    sdk.FailAt(fake::Fail::kNoSenseManager);
    EXPECT_FALSE(VTU_CheckEnv());
    EXPECT_EQ(sdk.Alive(), fake::Live{});
}

TEST_F(Probes, OnceTrueStayTrueTogetherAndTouchNothingElse) {
    EXPECT_TRUE(VTU_HasRSSDK());
    EXPECT_EQ(sdk.Journal(), (std::vector<std::string>{"CreateInstance", "CreateSenseManager(0,0x54555050,0,out 0)",
                                                       "SenseManager::Close", "SenseManager::Release",
                                                       "Session::Release"}));
    sdk.FailAt(fake::Fail::kNoSession);  // the runtime becomes unavailable
    // True without a runtime, because the successful HasRSSDK probe above settled both answers.
    EXPECT_TRUE(VTU_CheckEnv());
    EXPECT_TRUE(VTU_ResetCheckState());
    EXPECT_TRUE(VTU_HasRSSDK());
    EXPECT_TRUE(VTU_CheckEnv());
    EXPECT_EQ(sdk.Alive(), fake::Live{});
    const auto journal = sdk.Journal();
    // rfind with position 0 is a starts-with test, so this counts log lines and events; a probe
    // must cause neither.
    EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                            [](const std::string& e) { return e.rfind("log ", 0) == 0 || e.rfind("event", 0) == 0; }),
              0);
}

}  // namespace
