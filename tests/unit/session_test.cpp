// Session setup and teardown: the order of SDK calls, events and log lines
// for every stage, and what is left alive afterwards.
#include <gtest/gtest.h>

#include "../../src/capture/camera.h"
#include "fake_sdk.h"

namespace {

using Journal = std::vector<std::string>;

// The journal is compared as whole strings, so a change to any argument of this call fails every
// test that expects the line.
const std::string kCreateSenseManager = "CreateSenseManager(0,0x54555050,0,out 0)";
const std::string kEnable = "EnableModule(0x31494753,desc@32=0x31494753,rest 0)";

struct Stage {
    const char* name;
    fake::Fail fail;
    // Everything InitSession should leave in the journal, in order, with SDK calls, events and log
    // lines interleaved.
    Journal journal;
};

class SessionSetup : public ::testing::TestWithParam<Stage> {
protected:
    // Log lines land in the same journal as the SDK calls, which lets the tests check their order
    // against each other.
    void SetUp() override { fake::InstallJournalLogHook(); }
    fake::Sdk sdk;
    fake::Sink sink;
};

TEST_P(SessionSetup, FailsWithOneEventThenTeardownThenItsLine) {
    sdk.FailAt(GetParam().fail);
    Vantu camera(&sink);
    EXPECT_FALSE(camera.InitSession());
    // Checked before CloseSession is called, so the releases listed here must come from the
    // failing InitSession itself.
    EXPECT_EQ(sdk.Journal(), GetParam().journal);
    EXPECT_EQ(sdk.Alive(), fake::Live{});
    // Nothing is left to take down, and a frame step now finds no session.
    EXPECT_TRUE(camera.CloseSession());
    EXPECT_FALSE(camera.CaptureFrame());
    EXPECT_EQ(sdk.Journal().back(), "log !m_pPXCSenseManager || !m_pCallback");
    // Still one event after CloseSession and the refused CaptureFrame: the refusal is logged but
    // not sent to the sink.
    EXPECT_EQ(sink.Codes(), std::vector<int32_t>{EVENT_CAMERA_ERROR});
}

// Each stage fails one step later than the one before, and teardown covers just what exists by
// then: nothing for NoSession, the session alone for NoSenseManager, and from EnableFails on the
// sense manager is closed and released before the session. The event precedes teardown and the log
// line follows it.
INSTANTIATE_TEST_SUITE_P(
    EachStage, SessionSetup,
    ::testing::Values(
        Stage{"NoSession", fake::Fail::kNoSession,
              {"CreateInstance", "event 0x1003 (0,0)", "log PXCSession::CreateInstance failed"}},
        Stage{"NoSenseManager", fake::Fail::kNoSenseManager,
              {"CreateInstance", kCreateSenseManager, "event 0x1003 (0,0)", "Session::Release",
               "log PXCSession::CreateSenseManager failed"}},
        Stage{"EnableFails", fake::Fail::kEnableModule,
              {"CreateInstance", kCreateSenseManager, kEnable, "event 0x1003 (0,0)",
               "SenseManager::Close", "SenseManager::Release", "Session::Release",
               "log PXCSession::Enable3DSeg failed"}},
        Stage{"InitFails", fake::Fail::kInit,
              {"CreateInstance", kCreateSenseManager, kEnable, "Init(0)", "event 0x1003 (0,0)",
               "SenseManager::Close", "SenseManager::Release", "Session::Release",
               "log PXCSession::Init failed"}}),
    [](const ::testing::TestParamInfo<Stage>& info) { return std::string(info.param.name); });

TEST(Session, ReadyOnceThenClosedSenseManagerBeforeSession) {
    fake::InstallJournalLogHook();
    fake::Sdk sdk;
    fake::Sink sink;
    Vantu camera(&sink);
    ASSERT_TRUE(camera.InitSession());
    EXPECT_TRUE(camera.InitSession());  // already Ready: creates nothing
    EXPECT_EQ(sdk.Journal(), (Journal{"CreateInstance", kCreateSenseManager, kEnable, "Init(0)"}));
    EXPECT_EQ(sdk.Alive().sessions, 1);
    EXPECT_EQ(sdk.Alive().senseManagers, 1);

    EXPECT_TRUE(camera.CloseSession());
    EXPECT_TRUE(camera.CloseSession());
    const Journal journal = sdk.Journal();
    // Skips the four setup entries matched above. Three entries remain for two CloseSession calls,
    // so the second one adds nothing.
    EXPECT_EQ(Journal(journal.begin() + 4, journal.end()),
              (Journal{"SenseManager::Close", "SenseManager::Release", "Session::Release"}));
    EXPECT_EQ(sdk.Alive(), fake::Live{});
    EXPECT_TRUE(sink.Codes().empty());
}

TEST(Session, NullSinkFailsSilently) {
    fake::InstallJournalLogHook();
    fake::Sdk sdk;
    Vantu camera(nullptr);
    EXPECT_FALSE(camera.InitSession());
    // With no sink, InitSession gives up before its first SDK call and logs nothing, so the line
    // below comes from CaptureFrame.
    EXPECT_TRUE(sdk.Journal().empty());
    EXPECT_FALSE(camera.CaptureFrame());
    EXPECT_EQ(sdk.Journal(), Journal{"log !m_pPXCSenseManager || !m_pCallback"});
}

}  // namespace
