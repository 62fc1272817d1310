// Several camera objects at once on one runtime, with probes running beside
// them.
#include <set>

#include "host_support.h"

namespace host {
namespace {

// The stop order in the test lists the indices 0 to 3 literally, so it has to change along with
// this count.
constexpr size_t kCameras = 4;

using Concurrent = FaultTest;

TEST_F(Concurrent, CamerasRunTogetherEachReportingToItsOwnSink) {
    Configure("width=8 height=6 fill=single single=9");
    // Held by pointer so that a sink's address stays valid while the vector grows. Declared before
    // the cameras, so on an early return the cameras are destroyed first and no worker is left
    // calling a dead sink.
    std::vector<std::unique_ptr<RecordingSink>> sinks;
    std::vector<Camera> cameras;
    for (size_t i = 0; i < kCameras; ++i) {
        sinks.push_back(std::make_unique<RecordingSink>());
        cameras.push_back(MakeCamera(sinks.back().get()));
        ASSERT_TRUE(cameras.back());
    }
    for (Camera& camera : cameras) ASSERT_EQ(camera->Start(), 1);

    // Probe from this thread while the workers deliver.
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    // Counted because each probe opens a session of its own, which the totals at the end must
    // include.
    int32_t probes = 0;
    auto allHaveThree = [&] {
        for (const auto& sink : sinks) {
            if (sink->Count() < 3) return false;
        }
        return true;
    };
    while (!allHaveThree() && std::chrono::steady_clock::now() < deadline) {
        EXPECT_TRUE(Host().vantu.hasRSSDK());
        ++probes;
        Pause(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(allHaveThree());
    // Stopped in an order other than the starting one. The events are read only afterwards, when
    // no worker adds to them.
    for (size_t i : {2u, 0u, 3u, 1u}) cameras[i]->Stop();

    std::set<std::thread::id> workers;
    for (size_t i = 0; i < kCameras; ++i) {
        SCOPED_TRACE("camera " + std::to_string(i));
        const std::vector<Event> events = sinks[i]->Events();
        ASSERT_FALSE(events.empty());
        for (const Event& e : events) {
            EXPECT_EQ(e.sender, cameras[i].get());
            // One start means one worker, so a camera's events share a thread.
            EXPECT_EQ(e.thread, events[0].thread);
            ASSERT_EQ(e.code, EVENT_FRAME);
            EXPECT_EQ(e.width, 8);
            EXPECT_EQ(e.height, 6);
            ASSERT_EQ(e.mask.size(), 48u);
            for (size_t m = 0; m < e.mask.size(); ++m) {
                // The only non-zero fourth byte is at index 9, which is x = 1, y = 1 in rows of 8.
                // Since one is set, the other 47 stay 0 instead of becoming 255.
                EXPECT_EQ(e.mask[m], m == 9 ? vtu_fault::kSingleAlpha : 0) << "mask byte " << m;
            }
        }
        workers.insert(events[0].thread);
    }
    // The workers ran side by side, so each had a thread of its own.
    EXPECT_EQ(workers.size(), kCameras);

    const VtuFaultCounters c = ReadFaultCounters();
    // One session per camera plus one per probe: 10 probes make 14.
    EXPECT_EQ(c.sessionsCreated, static_cast<int32_t>(kCameras) + probes);
    EXPECT_EQ(c.senseManagersCreated, c.sessionsCreated);
    ExpectAllReleased(c);
    EXPECT_TRUE(log_.Lines().empty());
}

}  // namespace
}  // namespace host
