// Many camera objects at once on the simulated camera, each with a stream
// of its own, while probes run and several threads race to install the
// process's log hook. Runs in a process that has installed no hook.
#include <cstdio>
#include <set>
#include <thread>

#include "stress_support.h"

namespace stress {
namespace {

using host::Host;

constexpr int kCameras = 32;
// Null-sink objects: every step of theirs logs a line, which reaches
// whichever hook won the race.
constexpr int kSilentCameras = 2;
constexpr int kInstallers = 4;
constexpr int kStoppers = 4;

// The sink of one camera object: every call checked as GuardedSink does,
// and each frame kept as a fingerprint of its pixels and mask.
class Stream : public GuardedSink {
public:
    struct Frame {
        uint64_t fingerprint = 0;
        std::thread::id thread;
    };

    void OnEvent(IVantu* sender, int32_t code, int64_t param1, int64_t param2) override {
        GuardedSink::OnEvent(sender, code, param1, param2);
        Frame frame;
        frame.thread = std::this_thread::get_id();
        const auto* info = reinterpret_cast<const FrameInfo*>(static_cast<intptr_t>(param1));
        const auto* mask = reinterpret_cast<const VtuMask*>(static_cast<intptr_t>(param2));
        if (code == EVENT_FRAME && info && mask && info->pixels && info->size > 0) {
            uint64_t hash = 14695981039346656037ull;
            auto add = [&hash](const unsigned char* bytes, size_t count) {
                for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
            };
            add(info->pixels, static_cast<size_t>(info->size));
            add(mask->data(), mask->size());
            frame.fingerprint = hash;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(frame);
    }

    std::vector<Frame> Frames() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }

    size_t Count() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames.size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Frame> m_frames;
};

// Waits until `done()` holds; false after kWaitLimit.
template <class Done>
bool WaitFor(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Pause(std::chrono::milliseconds(5));
    }
    return true;
}

// The competing log hooks: each counts the lines it gets, and those that
// are not the line of a step without a session or sink.
std::atomic<uint64_t> g_hookLines[kInstallers];
std::atomic<uint64_t> g_hookOddLines{0};

template <int N>
void CompetingHook(const vtu_char16* line) {
    if (!line || host::Line(line) != host::kNoSessionOrSink) ++g_hookOddLines;
    ++g_hookLines[N];
}

const LogHook kCompetingHooks[kInstallers] = {&CompetingHook<0>, &CompetingHook<1>, &CompetingHook<2>,
                                              &CompetingHook<3>};

uint64_t HookLinesInAll() {
    uint64_t all = 0;
    for (const auto& lines : g_hookLines) all += lines.load();
    return all;
}

// Streams 2p and 2p+1 share the frame size of pair p; no other pair has it.
int32_t PairWidth(int camera) { return 16 + camera / 2; }
int32_t PairHeight(int camera) { return 16 + (camera / 2) % 3; }

using ManyCameras = ::testing::Test;

TEST_F(ManyCameras, EachRunsItsOwnStreamWhileProbesAndHookInstallsRace) {
    const host::VantuApi& v = Host().vantu;
    const size_t frames = static_cast<size_t>(Scaled(20, 4));
    std::vector<std::unique_ptr<Stream>> streams;
    std::vector<IVantu*> cameras;
    std::vector<IVantu*> silent;
    // Should the test end early, no object outlives its sink.
    struct Cleanup {
        std::vector<IVantu*>* lists[2];
        ~Cleanup() {
            for (auto* list : lists) {
                for (IVantu*& camera : *list) {
                    Host().vantu.destroyInstance(camera);
                    camera = nullptr;
                }
            }
        }
    } cleanup{{&cameras, &silent}};

    // One after another, each with its pair's frame size: the simulator
    // reads its settings when a session opens, which a camera object's
    // first event shows has happened. Nothing else opens sessions yet.
    SetEnvironment("VANTU_SIM_FIRST_FRAME", "0");
    for (int i = 0; i < kCameras; ++i) {
        SetEnvironment("VANTU_SIM_WIDTH", std::to_string(PairWidth(i)));
        SetEnvironment("VANTU_SIM_HEIGHT", std::to_string(PairHeight(i)));
        streams.push_back(std::make_unique<Stream>());
        Stream& stream = *streams.back();
        stream.ExpectSize(PairWidth(i), PairHeight(i));
        IVantu* camera = v.createInstance(&stream);
        ASSERT_TRUE(camera);
        cameras.push_back(camera);
        stream.Expect(camera);
        stream.Open();
        ASSERT_EQ(camera->Start(), 1);
        stream.Arm();
        ASSERT_TRUE(stream.WaitForCallsAbove(0)) << "camera " << i;
    }

    // Now everything at once: probes, hook installs, the silent objects.
    for (int i = 0; i < kSilentCameras; ++i) {
        silent.push_back(v.createInstance(nullptr));
        ASSERT_TRUE(silent.back());
    }
    std::atomic<bool> go{false}, done{false};
    std::atomic<int> falseAnswers{0}, probes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            while (!done.load()) {
                const bool answer = t % 2 == 0 ? v.hasRSSDK() : v.checkEnv();
                if (!answer) ++falseAnswers;
                ++probes;
                // A breath between probes, so that they race with the
                // workers instead of crowding them out.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    for (int t = 0; t < kInstallers; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int k = 0; k < 50; ++k) {
                v.setLogHook(nullptr);
                v.setLogHook(kCompetingHooks[t]);
            }
        });
    }
    go.store(true);
    for (IVantu* camera : silent) EXPECT_EQ(camera->Start(), 1);

    const bool delivered = WaitFor([&] {
        for (const auto& stream : streams) {
            if (stream->Count() < frames) return false;
        }
        return HookLinesInAll() >= 3 && probes.load() >= 4;
    });
    done.store(true);
    for (std::thread& thread : threads) thread.join();
    threads.clear();
    EXPECT_TRUE(delivered) << "not every camera got " << frames << " frames, or no hook got lines";

    // Stopped and destroyed from several threads at once, each object by
    // one thread; half of them destroyed while still running.
    for (int t = 0; t < kStoppers; ++t) {
        threads.emplace_back([&, t] {
            for (int i = t; i < kCameras; i += kStoppers) {
                streams[i]->Disarm();
                if (i % 8 < 4) {
                    cameras[i]->Stop();
                    streams[i]->Close();
                }
                v.destroyInstance(cameras[i]);
                cameras[i] = nullptr;
                streams[i]->Close();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (IVantu*& camera : silent) {
        v.destroyInstance(camera);
        camera = nullptr;
    }
    const uint64_t hookLines = HookLinesInAll();
    Pause(std::chrono::milliseconds(300));
    EXPECT_EQ(HookLinesInAll(), hookLines) << "log lines after every object was destroyed";

    std::set<std::thread::id> workers;
    for (int i = 0; i < kCameras; ++i) {
        SCOPED_TRACE("camera " + std::to_string(i));
        const Stream& stream = *streams[i];
        EXPECT_EQ(stream.Problems(), "");
        EXPECT_EQ(stream.Frames().size(), stream.Calls());
        EXPECT_EQ(stream.NoImages() + stream.CameraErrors(), 0u);
        const std::vector<Stream::Frame> got = stream.Frames();
        ASSERT_GE(got.size(), 1u);
        for (const Stream::Frame& frame : got) EXPECT_EQ(frame.thread, got[0].thread);
        EXPECT_NE(got[0].thread, std::this_thread::get_id());
        workers.insert(got[0].thread);
        // The stream moves on, frame after frame.
        std::set<uint64_t> distinct;
        for (const Stream::Frame& frame : got) distinct.insert(frame.fingerprint);
        EXPECT_GT(distinct.size(), 1u);
        // Both cameras of a pair opened their own session at frame 0, so
        // the n-th frame of one is the n-th frame of the other.
        if (i % 2 == 1) {
            const std::vector<Stream::Frame> twin = streams[i - 1]->Frames();
            const size_t common = std::min(twin.size(), got.size());
            for (size_t n = 0; n < common; ++n) {
                EXPECT_EQ(got[n].fingerprint, twin[n].fingerprint) << "frame " << n << " of the pair";
            }
        }
    }
    EXPECT_EQ(workers.size(), static_cast<size_t>(kCameras));

    EXPECT_EQ(falseAnswers.load(), 0);
    int winners = 0;
    for (const auto& lines : g_hookLines) winners += lines.load() > 0 ? 1 : 0;
    EXPECT_EQ(winners, 1) << "the first install must be the only hook";
    EXPECT_EQ(g_hookOddLines.load(), 0u);
    std::printf("[  stress  ] %d cameras, %zu+ frames each, %d probes, under %s\n", kCameras, frames,
                probes.load(), CurrentLoad().runner.c_str());
}

}  // namespace
}  // namespace stress
