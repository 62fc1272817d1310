// The OpenNI2 camera module's own work per VGA frame on Windows, against a
// memcpy of the frame, measured in one run. The module (vantu_openni2.dll)
// runs over the stand-in OpenNI2.dll beside this program, driven through the
// runtime contract as the library drives it, frame step by frame step; the
// stand-in runs free (a new frame whenever none is left to read) and repeats
// eight frames of the scene, rendered once each, so that it only hands out
// frames. It times
//
//   memcpy    one memcpy of 640 x 480 x 4 bytes (the delivered picture): the
//             anchor;
//   standin   what the stand-in alone costs per frame pair, called as any
//             camera module must call it: wait for and read a depth and a
//             colour frame, release both;
//   module    one frame step of the module through the contract (AcquireFrame
//             to the image's Release): its waits and reads, pairing,
//             segmentation and packing, the stand-in's part included.
//
// The table gives each as a multiple of memcpy, and module minus standin: the
// module's own work. Every figure is the median of repetitions (9 unless told
// otherwise) interleaved in random order; the buffers are the same every
// iteration, so the data is in cache as far as it fits.
//   vantu_openni2_standin_bench [--benchmark_... flags]
#include <windows.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "oni_headers.h"
#include "vantu_sdk_runtime.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 4;

std::wstring Beside(const wchar_t* file) {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, &path[0], DWORD(path.size())));
    return path.substr(0, path.find_last_of(L"\\/") + 1) + file;
}

template <class Fn>
Fn Resolve(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The stand-in's C API, from the same OpenNI2.dll the module loads.
struct Oni {
    decltype(&oniInitialize) initialize = nullptr;
    decltype(&oniShutdown) shutdown = nullptr;
    decltype(&oniDeviceOpen) open = nullptr;
    decltype(&oniDeviceClose) close = nullptr;
    decltype(&oniDeviceCreateStream) createStream = nullptr;
    decltype(&oniStreamDestroy) destroyStream = nullptr;
    decltype(&oniStreamStart) start = nullptr;
    decltype(&oniStreamStop) stop = nullptr;
    decltype(&oniWaitForAnyStream) wait = nullptr;
    decltype(&oniStreamReadFrame) read = nullptr;
    decltype(&oniFrameRelease) release = nullptr;

    bool Load(HMODULE dll) {
        initialize = Resolve<decltype(initialize)>(dll, "oniInitialize");
        shutdown = Resolve<decltype(shutdown)>(dll, "oniShutdown");
        open = Resolve<decltype(open)>(dll, "oniDeviceOpen");
        close = Resolve<decltype(close)>(dll, "oniDeviceClose");
        createStream = Resolve<decltype(createStream)>(dll, "oniDeviceCreateStream");
        destroyStream = Resolve<decltype(destroyStream)>(dll, "oniStreamDestroy");
        start = Resolve<decltype(start)>(dll, "oniStreamStart");
        stop = Resolve<decltype(stop)>(dll, "oniStreamStop");
        wait = Resolve<decltype(wait)>(dll, "oniWaitForAnyStream");
        read = Resolve<decltype(read)>(dll, "oniStreamReadFrame");
        release = Resolve<decltype(release)>(dll, "oniFrameRelease");
        return initialize && shutdown && open && close && createStream && destroyStream && start && stop && wait &&
               read && release;
    }
};

std::vector<uint8_t> g_source(kFrameBytes, 0x5A), g_target(kFrameBytes);

void BM_Memcpy(benchmark::State& state) {
    for (auto _ : state) {
        std::memcpy(g_target.data(), g_source.data(), kFrameBytes);
        benchmark::ClobberMemory();
    }
}

// A depth and a colour stream of the stand-in's device, read directly.
struct DirectStreams {
    const Oni* oni = nullptr;
    OniDeviceHandle device = nullptr;
    OniStreamHandle streams[2] = {nullptr, nullptr};
};

void BM_Standin(benchmark::State& state, DirectStreams* d) {
    for (auto _ : state) {
        bool got[2] = {false, false};
        OniFrame* frames[2] = {nullptr, nullptr};
        while (!(got[0] && got[1])) {
            int index = -1;
            if (d->oni->wait(d->streams, 2, &index, 1000) != ONI_STATUS_OK ||
                d->oni->read(d->streams[index], &frames[index]) != ONI_STATUS_OK) {
                state.SkipWithError("the stand-in gave no frame");
                return;
            }
            if (got[index]) d->oni->release(frames[index]);  // a newer one in its place
            got[index] = true;
        }
        d->oni->release(frames[0]);
        d->oni->release(frames[1]);
    }
}

// The module's objects, set up as a started camera sets them up.
struct Camera {
    PXCSession* session = nullptr;
    PXCSenseManager* manager = nullptr;
};

// One frame step as the library makes it; false when it gave no image.
bool Step(const Camera& c, uint64_t* checksum) {
    if (c.manager->AcquireFrame(false, -1) < 0) return false;
    PXCSegModule* module = c.manager->QueryModule(pxc::kSeg3DId);
    PXC3DSeg* seg = module ? module->QueryInterface(pxc::kSeg3DId) : nullptr;
    PXCImage* image = seg ? seg->AcquireSegmentedImage() : nullptr;
    c.manager->ReleaseFrame();
    if (!image) return false;
    PXCImageInfo info{};
    image->QueryInfo(&info);
    PXCImageData data{};
    const bool read = image->AcquireAccess(pxc::kAccessReadWrite, pxc::kPixelFormatRgb32, 0, &data) >= 0 &&
                      data.planes[0] && info.width == kWidth && info.height == kHeight;
    if (read) *checksum += data.planes[0][size_t(data.pitches[0]) * (kHeight / 2) + 4 * (kWidth / 2) + 3];
    image->ReleaseAccess(&data);
    image->Release();
    return read;
}

void BM_Module(benchmark::State& state, const Camera* c) {
    uint64_t checksum = 0;
    for (auto _ : state) {
        if (!Step(*c, &checksum)) {
            state.SkipWithError("the module gave no VGA image");
            return;
        }
    }
    benchmark::DoNotOptimize(checksum);
}

// Keeps the medians, shows them, and prints the table at the end.
class Table : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.error_occurred || run.aggregate_name == "median") shown.push_back(run);
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred) {
                medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        if (!shown.empty()) benchmark::ConsoleReporter::ReportRuns(shown);
    }
    bool Print() const {
        const double memcpy = Get("memcpy"), standin = Get("standin"), module = Get("module");
        if (memcpy <= 0 || standin <= 0 || module <= 0) return false;
        std::printf("\nThe OpenNI2 camera module per 640x480 frame, as multiples of memcpy (%.1f us, %.1f MiB, in cache)\n",
                    memcpy, double(kFrameBytes) / (1 << 20));
        std::printf("%-34s %10s %8s\n", "figure", "us", "x memcpy");
        std::printf("%-34s %10.1f %8.2f\n", "module (frame step, stand-in in)", module, module / memcpy);
        std::printf("%-34s %10.1f %8.2f\n", "standin (serving the pair)", standin, standin / memcpy);
        std::printf("%-34s %10.1f %8.2f\n", "module - standin: its own work", module - standin,
                    (module - standin) / memcpy);
        return true;
    }

private:
    double Get(const std::string& name) const {
        auto found = medians_.find(name);
        return found == medians_.end() ? -1 : found->second;
    }
    std::map<std::string, double> medians_;
};

bool Given(int argc, char** argv, const char* prefix) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // The stand-in free-running over a loop of eight frames of a person with
    // typical sensor noise; the module with its defaults.
    SetEnvironmentVariableW(L"VANTU_STANDIN_CLOCK", L"free");
    SetEnvironmentVariableW(L"VANTU_STANDIN_LOOP", L"8");
    SetEnvironmentVariableW(L"VANTU_SYNTH_DEVICE", L"vantu-synth://standing?noise=2");
    SetEnvironmentVariableW(L"VANTU_OPENNI2_DEVICE", nullptr);

    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=9";
    char minTime[] = "--benchmark_min_time=0.2";
    char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    for (char* flag : {repetitions, minTime, aggregatesOnly, interleave}) {
        const std::string name(flag, std::strchr(flag, '=') - flag);
        if (!Given(argc, argv, name.c_str())) args.push_back(flag);
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

    // Both by full path, the module's own dependencies from its folder, as
    // the library loads it.
    const DWORD search = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
    HMODULE openni2 = LoadLibraryExW(Beside(L"OpenNI2.dll").c_str(), nullptr, search);
    HMODULE runtime = LoadLibraryExW(Beside(L"vantu_openni2.dll").c_str(), nullptr, search);
    Oni oni;
    auto entry = runtime ? Resolve<VtuSdkRuntimeEntryFn>(runtime, VTU_SDK_RUNTIME_ENTRY_NAME) : nullptr;
    const VtuSdkRuntime* record = entry ? entry() : nullptr;
    if (!openni2 || !oni.Load(openni2) || !record || record->abiVersion != VTU_SDK_RUNTIME_ABI_VERSION) {
        std::fprintf(stderr, "openni2_standin_bench: vantu_openni2.dll and the stand-in OpenNI2.dll must be beside it\n");
        return 1;
    }

    Camera camera;
    camera.session = record->createSession();
    if (camera.session) camera.session->CreateSenseManager(nullptr, pxc::kSenseManagerId, 0, &camera.manager);
    PXCModuleDesc desc{};
    desc.moduleIds[0] = pxc::kSeg3DId;
    if (!camera.manager || camera.manager->EnableModule(pxc::kSeg3DId, &desc) < 0 ||
        camera.manager->Init(nullptr) < 0) {
        std::fprintf(stderr, "openni2_standin_bench: the module would not start the camera\n");
        return 1;
    }
    DirectStreams direct;
    direct.oni = &oni;
    if (oni.initialize(ONI_API_VERSION) != ONI_STATUS_OK || oni.open(nullptr, &direct.device) != ONI_STATUS_OK ||
        oni.createStream(direct.device, ONI_SENSOR_DEPTH, &direct.streams[0]) != ONI_STATUS_OK ||
        oni.createStream(direct.device, ONI_SENSOR_COLOR, &direct.streams[1]) != ONI_STATUS_OK ||
        oni.start(direct.streams[0]) != ONI_STATUS_OK || oni.start(direct.streams[1]) != ONI_STATUS_OK) {
        std::fprintf(stderr, "openni2_standin_bench: the stand-in would not serve its streams\n");
        return 1;
    }
    // Every frame of the loop rendered, and the module's segmenter settled.
    uint64_t checksum = 0;
    for (int i = 0; i < 32; ++i) {
        if (!Step(camera, &checksum)) {
            std::fprintf(stderr, "openni2_standin_bench: the module gave no 640x480 image\n");
            return 1;
        }
    }

    benchmark::RegisterBenchmark("memcpy", BM_Memcpy)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("standin", BM_Standin, &direct)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("module", BM_Module, &camera)->Unit(benchmark::kMicrosecond);
    Table table;
    benchmark::RunSpecifiedBenchmarks(&table);
    benchmark::Shutdown();
    const bool printed = table.Print();

    for (OniStreamHandle s : direct.streams) {
        oni.stop(s);
        oni.destroyStream(s);
    }
    oni.close(direct.device);
    oni.shutdown();
    camera.manager->Close();
    camera.manager->Release();
    camera.session->Release();
    return printed ? 0 : 1;
}
