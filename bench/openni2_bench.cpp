// The OpenNI2 camera's own benchmark, natively, through the real OpenNI2 with
// the synthetic driver (a private OpenNI2 staged beside it). Self-contained:
// its own timing loop, medians of many runs, every speed printed as a
// multiple of the same run's anchor.
//
//   anchor     memcpy of one VGA frame as the camera delivers it
//              (640 x 480 x 4 bytes), on the same buffers every time;
//   map        depth laid onto the colour picture (vtu_oni::MapDepth), the
//              registration step that is ours where the device's is missing
//              (the sizes differ here: 320x240 depth onto VGA colour);
//   segment    the depth segmenter on a registered VGA frame;
//   pack       colour and mask into B, G, R, mask pixels (PackPixels);
//   build      all of the camera's own work on one pair: map, segment, pack;
//   pair       OniCamera::NextPair on a running synthetic device whose newest
//              frames are queued (the step comes 100 ms after the last): what
//              taking the newest pair costs beyond the frames' arrival;
// then, through the library with a camera object running, the delivery
// latency (from the device frame's time stamp, which the synthetic driver
// writes into the picture, to OnEvent being entered) and the process's
// resident memory over a long run, which stays flat (the camera keeps at
// most a few frames).
//
//   vantu_openni2_bench [--seconds S]   (the long run; default 30)
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_options.h"
#include "depth_segmenter.h"
#include "oni_camera.h"
#include "oni_runtime.h"
#include "scene.h"
#include "segmented_frame.h"
#include "vantu.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 640;
constexpr int kHeight = 480;

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Percentile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

// The median time of `run` in microseconds, over `count` runs after a few to
// warm up.
double TimeMedian(int count, const std::function<void()>& run) {
    for (int i = 0; i < 3; ++i) run();
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const Clock::time_point start = Clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return Median(times);
}

// A frame record over bytes of ours.
vtu_oni::Frame MakeFrame(int sensor, int format, int width, int height, int bytesPerPixel, void* data) {
    vtu_oni::Frame frame{};
    frame.sensorType = sensor;
    frame.videoMode = {format, width, height, 30};
    frame.width = width;
    frame.height = height;
    frame.stride = width * bytesPerPixel;
    frame.dataSize = frame.stride * height;
    frame.data = data;
    return frame;
}

void Row(const char* name, double us, double anchor, const char* what) {
    std::printf("  %-8s %9.1f us  %7.1f x memcpy   %s\n", name, us, us / anchor, what);
}

double Anchor() {
    std::vector<uint8_t> from(size_t(kWidth) * kHeight * 4, 7), to(from.size());
    return TimeMedian(400, [&] {
        std::memcpy(to.data(), from.data(), from.size());
        asm volatile("" : : "r"(to.data()) : "memory");
    });
}

void ModuleWork(double anchor) {
    vtu_synth::Frame scene, small;
    vtu_synth::Render(vtu_synth::SceneId::Standing, 1, 1, true, kWidth, kHeight, scene);
    vtu_synth::Render(vtu_synth::SceneId::Standing, 1, 1, true, kWidth / 2, kHeight / 2, small);
    const vtu_oni::Frame depth =
        MakeFrame(vtu_oni::kSensorDepth, vtu_oni::kPixelDepth1mm, kWidth, kHeight, 2, scene.depth.data());
    const vtu_oni::Frame smallDepth = MakeFrame(vtu_oni::kSensorDepth, vtu_oni::kPixelDepth1mm, kWidth / 2,
                                                kHeight / 2, 2, small.depth.data());
    const vtu_oni::Frame colour =
        MakeFrame(vtu_oni::kSensorColor, vtu_oni::kPixelRgb888, kWidth, kHeight, 3, scene.color.data());
    std::vector<uint16_t> mapped(size_t(kWidth) * kHeight);
    std::vector<uint8_t> alpha(size_t(kWidth) * kHeight), pixels(size_t(kWidth) * kHeight * 4);

    const double map = TimeMedian(200, [&] { vtu_oni::MapDepth(smallDepth, kWidth, kHeight, mapped.data()); });
    vtu_seg::DepthSegmenter segmenter;
    vtu_seg::Input input;
    input.width = kWidth;
    input.height = kHeight;
    input.depth = scene.depth.data();
    input.depthStride = size_t(kWidth) * 2;
    input.color = scene.color.data();
    input.colorStride = size_t(kWidth) * 3;
    const double segment = TimeMedian(100, [&] { segmenter.Segment(input, alpha.data(), size_t(kWidth)); });
    const double pack = TimeMedian(200, [&] { vtu_oni::PackPixels(colour, alpha.data(), pixels.data(), kWidth * 4); });
    vtu_oni::SegmentedFrameBuilder builder;
    std::string error;
    const double build = TimeMedian(100, [&] { builder.Build(depth, colour, &pixels, &error); });

    std::printf("The camera's own work on one VGA pair (medians):\n");
    Row("memcpy", anchor, anchor, "the anchor: 640 x 480 x 4 bytes");
    Row("map", map, anchor, "320x240 depth laid onto VGA colour");
    Row("segment", segment, anchor, "the depth segmenter");
    Row("pack", pack, anchor, "B, G, R, mask pixels");
    Row("build", build, anchor, "map + segment + pack, as each step does");
}

void Pairing(double anchor) {
    std::string error;
    const vtu_oni::Api* api = vtu_oni::InitialisedOpenNI2(&error);
    if (!api) {
        std::printf("pairing: not measured: %s\n", error.c_str());
        return;
    }
    vtu_oni::DeviceChoice choice;
    choice.asked = "vantu-synth://standing?noise=1";
    std::unique_ptr<vtu_oni::OniCamera> camera = vtu_oni::OniCamera::Open(*api, &choice, &error);
    if (!camera) {
        std::printf("pairing: not measured: %s\n", error.c_str());
        return;
    }
    std::vector<double> times;
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        vtu_oni::FramePtr depth(nullptr, vtu_oni::FrameRelease{api}), colour(nullptr, vtu_oni::FrameRelease{api});
        const Clock::time_point start = Clock::now();
        camera->NextPair(500, &depth, &colour);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    Row("pair", Median(times), anchor, "the newest pair taken 100 ms after the last");
}

// The sink of the library run: latencies and the frames' count.
class Sink final : public IEventCallback {
public:
    void OnEvent(IVantu*, int32_t code, int64_t param1, int64_t) override {
        const Clock::time_point now = Clock::now();
        if (code != EVENT_FRAME) {
            errors.fetch_add(1);
            return;
        }
        const auto* info = reinterpret_cast<const FrameInfo*>(static_cast<intptr_t>(param1));
        if (info->width < 64) return;
        const uint64_t stamp = vtu_synth::ReadStamp(info->pixels, 4, 2);
        const double nowUs = double(std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count());
        std::lock_guard<std::mutex> lock(mutex);
        latenciesMs.push_back((nowUs - double(stamp)) / 1000.0);
    }
    std::mutex mutex;
    std::vector<double> latenciesMs;  // guarded by mutex
    std::atomic<int> errors{0};
};

double ResidentMiB() {
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::string Folder() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "./";
    std::string text(path, size_t(length));
    return text.substr(0, text.find_last_of('/') + 1);
}

void LibraryRun(int seconds, double anchor) {
    void* library = dlopen((Folder() + "libvantu.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::printf("delivery: not measured: %s\n", dlerror());
        return;
    }
    auto create = reinterpret_cast<VtuCreateInstanceFn>(dlsym(library, "VTU_CreateInstance"));
    auto destroy = reinterpret_cast<VtuDestroyInstanceFn>(dlsym(library, "VTU_DestroyInstance"));
    if (!create || !destroy) {
        std::printf("delivery: not measured: the library lacks its exports\n");
        return;
    }
    setenv("VANTU_OPENNI2_DEVICE", "vantu-synth://standing?noise=1&stamp", 1);
    Sink sink;
    IVantu* camera = create(&sink);
    if (!camera || !camera->Start()) {
        std::printf("delivery: not measured: the camera would not start\n");
        return;
    }
    std::vector<double> resident;
    for (int s = 0; s <= seconds; ++s) {
        if (s) std::this_thread::sleep_for(std::chrono::seconds(1));
        resident.push_back(ResidentMiB());
    }
    camera->Stop();
    destroy(camera);
    std::vector<double> latencies;
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        latencies = sink.latenciesMs;
    }
    (void)anchor;
    std::printf("\nThrough the library, %d s at the library's 100 ms steps: %zu frames, %d errors\n", seconds,
                latencies.size(), sink.errors.load());
    std::printf("  delivery latency (device time stamp to OnEvent): median %.1f ms, 90th percentile %.1f ms, "
                "worst %.1f ms\n",
                Median(latencies), Percentile(latencies, 0.9), Percentile(latencies, 1.0));
    // The first seconds fill OpenNI2's and the segmenter's buffers; after
    // them the resident size stays where it is.
    const size_t settled = std::min<size_t>(3, resident.size() - 1);
    const double low = *std::min_element(resident.begin() + long(settled), resident.end());
    const double high = *std::max_element(resident.begin() + long(settled), resident.end());
    std::printf("  resident memory each second (MiB):");
    for (double r : resident) std::printf(" %.1f", r);
    std::printf("\n");
    std::printf("  resident memory: %.1f MiB at the start, %.1f MiB after %zu s, %.1f MiB at the end; "
                "from %zu s on between %.1f and %.1f MiB (%.2f MiB apart)\n",
                resident.front(), resident[settled], settled, resident.back(), settled, low, high, high - low);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 30;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::max(5, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: vantu_openni2_bench [--seconds S]\n");
            return 2;
        }
    }
    // The synthetic driver lists no device of its own: the URIs name them.
    setenv("VANTU_SYNTH_DEVICE", "none", 1);
    const double anchor = Anchor();
    ModuleWork(anchor);
    // The library run first: the camera loads the OpenNI2 staged beside it,
    // which the pairing's own OpenNI2 then finds loaded under its name.
    LibraryRun(seconds, anchor);
    Pairing(anchor);
    return 0;
}
