// The SDK probes with the fault runtime beside the library: what they ask
// the runtime for, and that a success is remembered for good.
#include "host_support.h"

namespace host {
namespace {

// A probe opens a session, asks it for a sense manager and gives all back;
// it enables, initialises and captures nothing.
void ExpectProbesOnly(const VtuFaultCounters& c, int32_t requests, int32_t sessions,
                      int32_t senseManagers) {
    EXPECT_EQ(c.sessionRequests, requests);
    EXPECT_EQ(c.sessionsCreated, sessions);
    EXPECT_EQ(c.senseManagersCreated, senseManagers);
    EXPECT_EQ(c.enableModuleCalls, 0);
    EXPECT_EQ(c.initCalls, 0);
    EXPECT_EQ(c.acquireFrameCalls, 0);
    ExpectAllReleased(c);
}

class Probes : public FaultTest {};

TEST_F(Probes, AnswerTrueWithTheRuntimeAndKeepDoingSoWhenItGoesAway) {
    const VantuApi& v = Host().vantu;
    EXPECT_TRUE(v.hasRSSDK());
    EXPECT_TRUE(v.checkEnv());
    ExpectProbesOnly(ReadFaultCounters(), 2, 2, 2);

    Configure("session=none");
    EXPECT_TRUE(v.hasRSSDK());
    EXPECT_TRUE(v.checkEnv());
    EXPECT_TRUE(v.resetCheckState());
    EXPECT_TRUE(v.hasRSSDK());
    EXPECT_TRUE(v.checkEnv());
    ExpectProbesOnly(ReadFaultCounters(), 4, 0, 0);

    Configure("sense_manager=none");
    EXPECT_TRUE(v.hasRSSDK());
    EXPECT_TRUE(v.checkEnv());
    ExpectProbesOnly(ReadFaultCounters(), 2, 2, 0);
    EXPECT_TRUE(log_.Lines().empty());
}

// Runs in a process of its own, where no probe has succeeded before.
class FreshProbes : public FaultTest {};

TEST_F(FreshProbes, AnswerFalseUntilOneSucceedsThenBothAnswerTrue) {
    const VantuApi& v = Host().vantu;
    Configure("sense_manager=none");
    EXPECT_FALSE(v.hasRSSDK());
    EXPECT_FALSE(v.checkEnv());
    EXPECT_TRUE(v.resetCheckState());
    EXPECT_FALSE(v.hasRSSDK());
    ExpectProbesOnly(ReadFaultCounters(), 3, 3, 0);

    Configure("session=none");
    EXPECT_FALSE(v.checkEnv());

    Configure("");
    EXPECT_TRUE(v.checkEnv());
    // The other probe's success counts for this one, whose own probe fails.
    Configure("session=none");
    EXPECT_TRUE(v.hasRSSDK());
    EXPECT_TRUE(v.resetCheckState());
    EXPECT_TRUE(v.hasRSSDK());
    EXPECT_TRUE(v.checkEnv());
    EXPECT_TRUE(log_.Lines().empty());
}

}  // namespace
}  // namespace host
