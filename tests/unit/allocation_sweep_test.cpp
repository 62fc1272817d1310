// Every allocation the library makes fails in turn: for n = 1, 2, ... the
// n-th allocation of a host scenario fails, until a run gets through without
// reaching a failure. At every n the calls answer as vantu.h says, nothing is
// thrown, every SDK object is given back, no thread is left behind and
// nothing the library allocated during the run is left allocated. A clean
// run gets the full answer. Each scenario prints how many allocation points
// it has.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "../../src/capture/camera.h"
#include "../../src/sdk/runtime_loader.h"
#include "alloc_fault.h"
#include "fake_sdk.h"

extern std::atomic<bool> g_bHasRSSDK;
extern std::atomic<bool> g_bEnvOK;

namespace {

using Codes = std::vector<int32_t>;
using Journal = std::vector<std::string>;

long CountThreads() {
    const alloc_fault::Exempt notTheLibrarys;
    long count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// Waits, with a bound so that a fault cannot hang the test, until `done`.
template <class Done>
bool WaitFor(Done done) {
    const alloc_fault::Exempt notTheLibrarys;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Whether the n-th allocation has failed yet: every answer short of full
// success must come after it.
bool FailedYet() { return alloc_fault::Reached(); }

bool SameFrame(const fake::Frame& a, const fake::Frame& b) {
    return a.info.kind == b.info.kind && a.info.size == b.info.size && a.info.width == b.info.width &&
           a.info.height == b.info.height && a.pixels == b.pixels && a.mask == b.mask;
}

struct Scene {
    fake::Sdk& sdk;
    fake::Sink& sink;
    // The frames of the first, unarmed run, which is what a clean frame
    // looks like; null during that run.
    const std::vector<fake::Frame>* reference;

    Codes Events() {
        const alloc_fault::Exempt notTheLibrarys;
        return sink.Codes();
    }
    bool EventsAre(std::initializer_list<int32_t> codes) {
        const alloc_fault::Exempt notTheLibrarys;
        return sink.Codes() == Codes(codes);
    }
    Journal Entries() {
        const alloc_fault::Exempt notTheLibrarys;
        return sdk.Journal();
    }
    // Every event is a frame equal to the reference, or one EVENT_NO_IMAGE
    // for the frame whose buffers could not be had. True when all are frames.
    bool EventsAreFramesOrOneNoImage() {
        const alloc_fault::Exempt notTheLibrarys;
        const Codes codes = sink.Codes();
        int noImage = 0;
        for (int32_t code : codes) {
            EXPECT_TRUE(code == EVENT_FRAME || code == EVENT_NO_IMAGE) << "event " << code;
            noImage += code == EVENT_NO_IMAGE;
        }
        EXPECT_LE(noImage, 1);
        if (noImage) {
            EXPECT_TRUE(FailedYet());
        }
        if (reference) {
            for (const fake::Frame& frame : sink.Frames()) {
                EXPECT_FALSE(reference->empty());
                if (!reference->empty()) {
                    EXPECT_TRUE(SameFrame(frame, reference->front())) << "a frame differs";
                }
            }
        }
        return noImage == 0;
    }
};

// Starts `camera`; a Start that answers 0 must have met the failure and
// left an idle object (a restart has stopped the old worker) with nothing
// reported afterwards; that object then starts, the one failure being spent.
// Then waits until `events` events in all have arrived.
bool StartAndReceive(IVantu* camera, Scene& scene, size_t events) {
    const bool startedAtOnce = camera->Start() == 1;
    if (!startedAtOnce) {
        EXPECT_TRUE(FailedYet());
        EXPECT_FALSE(camera->IsRunning());
        const Journal after = scene.Entries();
        const size_t eventsAfter = scene.Events().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(scene.Events().size(), eventsAfter) << "a failed Start reported something";
        EXPECT_EQ(scene.Entries(), after) << "a failed Start left something running";
        EXPECT_EQ(camera->Start(), 1);
    }
    EXPECT_TRUE(camera->IsRunning());
    EXPECT_TRUE(WaitFor([&] { return scene.sink.Codes().size() >= events; }));
    return startedAtOnce;
}

// A camera object made outside the sweep, for scenarios about what it does
// rather than about making it.
Vantu* CameraOutsideTheSweep(IEventCallback* sink) {
    const alloc_fault::Exempt notWhatIsSwept;
    return new Vantu(sink);
}

// A scenario: runs against the fake SDK and answers whether everything
// succeeded.
using Scenario = std::function<bool(Scene&)>;

struct Options {
    bool warmUp = true;  // one unarmed run first (tables grow to their size)
    fake::Fail fail = fake::Fail::kNothing;
    fake::Image image = fake::PatternImage(6, 4, 32, [](int x, int y) { return uint8_t(x * 40 + y); });
};

// Runs `scenario` with the n-th allocation failing for n = 1, 2, ... until a
// run reaches no failure. Returns the number of allocation points.
long Sweep(const char* name, const Scenario& scenario, const Options& options = Options()) {
    fake::InstallJournalLogHook();
    std::vector<fake::Frame> reference;
    if (options.warmUp) {
        fake::Sdk sdk;
        sdk.FailAt(options.fail);
        sdk.Serve(options.image);
        fake::Sink sink;
        Scene scene{sdk, sink, nullptr};
        EXPECT_TRUE(scenario(scene)) << name << ": the unarmed run did not succeed";
        reference = sink.Frames();
    }
    for (long n = 1; n < 1000; ++n) {
        SCOPED_TRACE(std::string(name) + ", allocation " + std::to_string(n) + " failing");
        fake::Sdk sdk;
        sdk.FailAt(options.fail);
        sdk.Serve(options.image);
        fake::Sink sink;
        Scene scene{sdk, sink, &reference};
        const long threads = CountThreads();
        bool thrown = false;
        bool succeeded = false;
        alloc_fault::Arm(n);
        try {
            succeeded = scenario(scene);
        } catch (...) {
            thrown = true;
        }
        const alloc_fault::Tally tally = alloc_fault::Disarm();
        EXPECT_FALSE(thrown) << "an exception left the library";
        EXPECT_EQ(alloc_fault::Alive(), 0) << "allocations of the run are still allocated";
        EXPECT_EQ(sdk.Alive(), fake::Live{}) << "an SDK object was not given back";
        EXPECT_TRUE(WaitFor([&] { return CountThreads() <= threads; })) << "a thread was left behind";
        if (!tally.failed) {
            EXPECT_TRUE(succeeded) << "a run that met no failure did not succeed";
            std::printf("allocation sweep: %s: %ld allocation points%s\n", name, tally.counted,
                        tally.counted ? ", each failed in turn" : "");
            return tally.counted;
        }
        if (::testing::Test::HasFailure()) return -1;
    }
    ADD_FAILURE() << name << ": the sweep did not end";
    return -1;
}

TEST(AllocationSweep, CreateAndDestroy) {
    EXPECT_GT(Sweep("create, destroy", [](Scene&) {
        IVantu* camera = VTU_CreateInstance(nullptr);
        if (!camera) {
            EXPECT_TRUE(FailedYet());
        }
        VTU_DestroyInstance(camera);
        return camera != nullptr;
    }), 0);
}

// What vantu.h says allocates nothing: IsRunning, Stop, VTU_DestroyInstance
// and VTU_SetLogHook, on an object started outside the sweep (with no sink,
// so that its worker allocates nothing either).
TEST(AllocationSweep, CallsThatAllocateNothing) {
    EXPECT_EQ(Sweep("IsRunning, Stop, destroy, VTU_SetLogHook", [](Scene&) {
        IVantu* camera = nullptr;
        {
            const alloc_fault::Exempt notWhatIsSwept;
            camera = VTU_CreateInstance(nullptr);
            if (!camera || camera->Start() != 1) return false;
        }
        const bool running = camera->IsRunning();
        camera->Stop();
        const bool stopped = !camera->IsRunning();
        VTU_DestroyInstance(camera);
        VTU_SetLogHook(nullptr);
        return running && stopped;
    }), 0);
}

TEST(AllocationSweep, StartFramesStopDestroy) {
    EXPECT_GT(Sweep("create, Start, frames, Stop, destroy", [](Scene& scene) {
        IVantu* camera = VTU_CreateInstance(&scene.sink);
        if (!camera) {
            EXPECT_TRUE(FailedYet());
            return false;
        }
        const bool startedAtOnce = StartAndReceive(camera, scene, 2);
        camera->Stop();
        EXPECT_FALSE(camera->IsRunning());
        VTU_DestroyInstance(camera);
        const bool framesOnly = scene.EventsAreFramesOrOneNoImage();
        for (const std::string& entry : scene.Entries()) EXPECT_NE(entry.rfind("log ", 0), 0u) << entry;
        return startedAtOnce && framesOnly;
    }), 0);
}

TEST(AllocationSweep, Restart) {
    EXPECT_GT(Sweep("create, Start, Start again, Stop, destroy", [](Scene& scene) {
        IVantu* camera = VTU_CreateInstance(&scene.sink);
        if (!camera) {
            EXPECT_TRUE(FailedYet());
            return false;
        }
        bool startedAtOnce = StartAndReceive(camera, scene, 1);
        const size_t events = scene.Events().size();
        startedAtOnce &= StartAndReceive(camera, scene, events + 1);
        VTU_DestroyInstance(camera);  // running: stops the worker first
        return startedAtOnce && scene.EventsAreFramesOrOneNoImage();
    }), 0);
}

// With a runtime at hand, the probes allocate nothing of their own.
TEST(AllocationSweep, Probes) {
    EXPECT_EQ(Sweep("probes, against the fake SDK", [](Scene& scene) {
        g_bHasRSSDK.store(false);
        g_bEnvOK.store(false);
        const bool answers = VTU_HasRSSDK() && VTU_CheckEnv() && VTU_ResetCheckState();
        EXPECT_TRUE(scene.Events().empty());
        return answers;
    }), 0);
}

uint8_t Ramp(int x, int y) { return uint8_t(x * 3 + y * 5 + 1); }
uint8_t Zero(int, int) { return 0; }

TEST(AllocationSweep, FrameStepAtEveryGeometry) {
    const struct {
        const char* name;
        fake::Image image;
    } geometries[] = {
        {"frame step, 7x3 padded", fake::PatternImage(7, 3, 7 * 4 + 8, Ramp)},
        {"frame step, nothing segmented (all 255)", fake::PatternImage(5, 4, 20, Zero)},
        {"frame step, width 0", fake::PatternImage(0, 4, 0, Zero)},
        {"frame step, height 0", fake::PatternImage(5, 0, 20, Zero)},
    };
    for (const auto& geometry : geometries) {
        Options options;
        options.image = geometry.image;
        EXPECT_GT(Sweep(geometry.name, [](Scene& scene) {
            Vantu* camera = CameraOutsideTheSweep(&scene.sink);
            EXPECT_TRUE(camera->InitSession());
            const bool delivered = camera->CaptureFrame();
            EXPECT_TRUE(scene.EventsAre({delivered ? EVENT_FRAME : EVENT_NO_IMAGE}));
            if (!delivered) {
                EXPECT_TRUE(FailedYet());
            }
            camera->CloseSession();
            delete camera;
            return scene.EventsAreFramesOrOneNoImage() && delivered;
        }, options), 0);
    }
}

// With a runtime at hand, the session setup allocates nothing of its own.
TEST(AllocationSweep, SessionSetupAtEveryStage) {
    const struct {
        const char* name;
        fake::Fail fail;
    } stages[] = {
        {"session setup against the fake SDK, ready", fake::Fail::kNothing},
        {"session setup against the fake SDK, no session", fake::Fail::kNoSession},
        {"session setup against the fake SDK, no sense manager", fake::Fail::kNoSenseManager},
        {"session setup against the fake SDK, enabling refused", fake::Fail::kEnableModule},
        {"session setup against the fake SDK, Init refused", fake::Fail::kInit},
    };
    for (const auto& stage : stages) {
        Options options;
        options.fail = stage.fail;
        const bool ready = stage.fail == fake::Fail::kNothing;
        EXPECT_EQ(Sweep(stage.name, [ready](Scene& scene) {
            Vantu* camera = CameraOutsideTheSweep(&scene.sink);
            EXPECT_EQ(camera->InitSession(), ready);
            if (ready) {
                EXPECT_TRUE(scene.EventsAre({}));
            } else {
                EXPECT_TRUE(scene.EventsAre({EVENT_CAMERA_ERROR}));
            }
            camera->CloseSession();
            delete camera;
            return true;
        }, options), 0);
    }
}

bool CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to + ".part", std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    return in && out && std::rename((to + ".part").c_str(), to.c_str()) == 0;
}

// The runtime loader, beside this test program: no module, a module of
// another contract version, then one it accepts (which then stays loaded for
// the rest of this process, so it comes last). Without a usable runtime the
// probes and a session setup go through the loader too, and answer as
// without a runtime whatever fails.
TEST(AllocationSweep, RuntimeLoaderFindsRefusesAndAccepts) {
    const std::string beside = VANTU_UNIT_RUNTIME_BESIDE;
    const struct {
        const char* name;
        const char* module;
    } absent[] = {
        {"runtime loader, no module: a session, the probes, a session setup", nullptr},
        {"runtime loader, module of another version: a session, the probes, a session setup",
         VANTU_UNIT_REFUSED_RUNTIME},
    };
    for (const auto& c : absent) {
        std::remove(beside.c_str());
        if (c.module) {
            ASSERT_TRUE(CopyFile(c.module, beside)) << beside;
        }
        EXPECT_GT(Sweep(c.name, [](Scene& scene) {
            vtu::sdk::InstallSessionFactoryForTesting(nullptr);  // the real loader
            EXPECT_EQ(PXCSession::CreateInstance(), nullptr);
            g_bHasRSSDK.store(false);
            g_bEnvOK.store(false);
            EXPECT_FALSE(VTU_HasRSSDK());
            EXPECT_FALSE(VTU_CheckEnv());
            Vantu* camera = CameraOutsideTheSweep(&scene.sink);
            EXPECT_FALSE(camera->InitSession());
            EXPECT_TRUE(scene.EventsAre({EVENT_CAMERA_ERROR}));
            const Journal entries = scene.Entries();
            EXPECT_FALSE(entries.empty());
            if (!entries.empty()) {
                EXPECT_EQ(entries.back(), "log PXCSession::CreateInstance failed");
            }
            delete camera;
            return true;
        }), 0);
    }

    std::remove(beside.c_str());
    ASSERT_TRUE(CopyFile(VANTU_UNIT_MINIMAL_RUNTIME, beside)) << beside;
    Options options;
    options.warmUp = false;  // an accepted module is kept: the first success ends the sweep
    EXPECT_GT(Sweep("runtime loader, module accepted: a session", [](Scene&) {
        vtu::sdk::InstallSessionFactoryForTesting(nullptr);
        PXCSession* session = PXCSession::CreateInstance();
        if (!session) {
            EXPECT_TRUE(FailedYet());
            return false;
        }
        session->Release();
        return true;
    }, options), 0);
    std::remove(beside.c_str());
}

}  // namespace
