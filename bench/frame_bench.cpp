// The frame step's benchmark. For 640x480, 1280x720 and 1920x1080, with rows
// packed (pitch = width * 4) and padded (pitch = width * 4 + 64), it times
//
// the conversions, on preallocated buffers, the same buffers each iteration:
//   memcpy      one memcpy of width * height * 4 bytes: the anchor every
//               figure of the table is divided by;
//   kernel      vtu::ConvertSegmentedImage;
//   portable    vtu::ConvertSegmentedImagePortable (the loop the kernel runs
//               on machines without SSE2);
//   scalar      a plain reference: a memcpy per row, then a byte-by-byte
//               gather of the fourth bytes;
//   copy_fill   one memcpy of the pixels and one memset of the mask: the bytes
//               any conversion has to write, by the C library's own means;
//   yuv_kernel  the same conversion on libyuv (native builds): CopyPlane for
//               the rows, ARGBExtractAlpha for the mask, and a memcmp pass
//               over the mask for "any fourth byte non-zero", which libyuv
//               does not answer; yuv_calls the two libyuv calls alone;
//   mask_memcpy the mask's width * height bytes copied by memcpy to 16 bytes
//               past the mask modulo 4 KiB, as the allocator may well place
//               the step's vector, and mask_copy the same by vtu::CopyBytes;
//
// the frame steps, which allocate and free their buffers every frame, so that
// their figures depend on the allocator's state (below):
//   step        Vantu::CaptureFrame, called on the benchmark's thread, through
//               the SDK seam with a fake image: all of one pass of the worker's
//               loop but the sleep (its two buffers by malloc, the conversion,
//               the mask's vector, its copy by CopyBytes, OnEvent into a sink
//               that does nothing, the frees);
//   step_unsegmented  the same on an image whose fourth bytes are all 0, so
//               that the step fills the whole mask with 255 as well;
//   step_written      the engine's step written out here around a conversion,
//               with the same allocations and copies, around the kernel: it
//               should match step, which shows the written one is like for
//               like;
//   yuv_step    the same written step around yuv_kernel (native builds):
//               yuv_step against step_written is libyuv's conversion against
//               ours, allocation and copy policy being the same;
//   alloc       the step's allocations alone, as the step makes them: the mask
//               and the pixels by malloc with one byte written per 4 KiB page
//               (the conversion writes them whole), the vector of zeroed
//               bytes, the frees. Where every frame gets fresh pages, this is
//               what their page faults cost;
//
// the same from memory rather than cache:
//   *_cold      memcpy, kernel, scalar and copy_fill going round copies of the
//               image and destinations, four times the last-level cache and at
//               least 64 MiB in all, so that none is in the cache when its turn
//               comes, as with a frame from the camera;
//
// and, with a camera object's worker running, the delivery latency (from
// AcquireFrame returning in the fake SDK to OnEvent being entered) and how
// long Stop takes when called right after a delivery (bounded by one frame
// step plus the worker's 100 ms sleep).
//
// In cache or from memory: the figures of the first two tables use the same
// buffers every iteration, so their data stays in the cache when their
// working set (the image, the pixels, the mask and the vector) fits the
// last-level cache; each row says whether it does. The *_cold figures come
// from memory. In-cache and from-memory figures are not to be compared: the
// anchor itself runs about three times as fast in cache.
//
// The allocator: the frame steps' figures are measured in a defined state.
// Natively (glibc) the run puts malloc first thing either in the state "reuse"
// (the default: what is freed is kept and handed out again) or, with
// --allocator=fresh, in "fresh" (every block from 128 KiB is mapped afresh and
// unmapped when freed), and a fresh run times only the steps and the anchor.
// Left as it comes, glibc moves its thresholds with what was freed before,
// and the figures depend on the order they ran in. The Windows heap has no
// such setting. Either way each run probes, and prints, whether the blocks of
// the step's sizes leave the process when freed.
//
// Every figure is the median of repetitions (9 unless told otherwise),
// interleaved in random order so that a disturbance hits all figures alike.
// The tables at the end give each figure as a multiple of the same run's
// memcpy (of memcpy_cold for the *_cold figures). Before timing, every
// variant's output is compared with the scalar reference's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(VANTU_BENCH_LIBYUV)
#include <libyuv/planar_functions.h>
#endif

#include "../src/capture/camera.h"
#include "../src/capture/frame_convert.h"
#include "bench_sdk.h"
#include "ratio_table.h"
#include "system_state.h"

namespace {

constexpr size_t kPage = 4096;
constexpr int kPad = 64;  // bytes added to each row for the padded layout

// Page-aligned memory of the benchmark's own, written once up front so that
// no timed figure pays for the first touch of its pages.
class PageBuffer {
public:
    explicit PageBuffer(size_t bytes) : raw_(static_cast<uint8_t*>(std::malloc(bytes + kPage))) {
        if (!raw_) std::abort();
        data_ = raw_ + (kPage - reinterpret_cast<uintptr_t>(raw_) % kPage);
        std::memset(data_, 0, bytes);
    }
    ~PageBuffer() { std::free(raw_); }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    uint8_t* data() const { return data_; }

private:
    uint8_t* raw_;
    uint8_t* data_;
};

struct Geometry {
    int width;
    int height;
    bool padded;
    int pitch() const { return width * 4 + (padded ? kPad : 0); }
    size_t pixels() const { return size_t(width) * size_t(height); }
    std::string Name() const {
        return std::to_string(width) + "x" + std::to_string(height) + (padded ? "/padded" : "/packed");
    }
};

// A segmented image as the camera gives it, with preallocated destinations:
// colour bytes that vary, fourth bytes 255 inside an ellipse, a soft edge of
// 128, 0 outside; row padding 0. And the same picture unsegmented: every
// fourth byte 0.
struct Frame {
    explicit Frame(const Geometry& geometry)
        : g(geometry),
          plane(planeBytes()),
          unsegmented(planeBytes()),
          pixels(g.pixels() * 4),
          mask(g.pixels()) {
        for (int y = 0; y < g.height; ++y) {
            uint8_t* row = plane.data() + size_t(y) * size_t(g.pitch());
            uint8_t* blank = unsegmented.data() + size_t(y) * size_t(g.pitch());
            for (int x = 0; x < g.width; ++x) {
                for (int c = 0; c < 3; ++c) blank[4 * x + c] = row[4 * x + c] = uint8_t(x * 7 + y * 13 + c * 29);
                const double dx = (x - g.width / 2.0) / (g.width / 4.0);
                const double dy = (y - g.height / 2.0) / (g.height / 3.0);
                const double r = dx * dx + dy * dy;
                row[4 * x + 3] = r < 0.9 ? 255 : r < 1.0 ? 128 : 0;
            }
        }
    }
    size_t planeBytes() const { return size_t(g.pitch()) * size_t(g.height); }
    bench::Image image() const { return bench::Image{plane.data(), g.width, g.height, g.pitch()}; }
    bench::Image unsegmentedImage() const {
        return bench::Image{unsegmented.data(), g.width, g.height, g.pitch()};
    }
    // What the frame step works on: the image, the pixels, the mask and its
    // vector.
    size_t workingSetBytes() const { return planeBytes() + g.pixels() * 6; }

    Geometry g;
    PageBuffer plane;
    PageBuffer unsegmented;
    PageBuffer pixels;
    PageBuffer mask;
};

// ---- the conversions and frame steps compared ------------------------------

using Convert = bool (*)(const uint8_t*, size_t, size_t, size_t, uint8_t*, uint8_t*);

// The plain reference: the row's block copy, then its fourth bytes one by one.
bool ScalarConvert(const uint8_t* plane, size_t pitch, size_t width, size_t height, uint8_t* pixels,
                   uint8_t* mask) {
    uint8_t seen = 0;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* source = plane + y * pitch;
        std::memcpy(pixels + y * width * 4, source, width * 4);
        for (size_t x = 0; x < width; ++x) {
            const uint8_t a = source[4 * x + 3];
            mask[y * width + x] = a;
            seen |= a;
        }
    }
    return seen != 0;
}

#if defined(VANTU_BENCH_LIBYUV)
// The conversion on libyuv. "Any fourth byte non-zero" is one memcmp of the
// mask with itself one byte further: equal and mask[0] == 0 means all zero.
bool YuvConvert(const uint8_t* plane, size_t pitch, size_t width, size_t height, uint8_t* pixels,
                uint8_t* mask) {
    libyuv::CopyPlane(plane, int(pitch), pixels, int(width * 4), int(width * 4), int(height));
    libyuv::ARGBExtractAlpha(plane, int(pitch), mask, int(width), int(width), int(height));
    const size_t n = width * height;
    return n && (mask[0] != 0 || std::memcmp(mask, mask + 1, n - 1) != 0);
}

// libyuv's two calls alone: the bytes of the conversion, but no answer.
bool YuvCalls(const uint8_t* plane, size_t pitch, size_t width, size_t height, uint8_t* pixels,
              uint8_t* mask) {
    libyuv::CopyPlane(plane, int(pitch), pixels, int(width * 4), int(width * 4), int(height));
    libyuv::ARGBExtractAlpha(plane, int(pitch), mask, int(width), int(width), int(height));
    return true;
}
#endif

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

// The engine's frame step (src/capture/frame_step.cpp) written out here
// around `convert`: the same allocations, fill, vector, copy and event, so
// that only the conversion differs between step_written and yuv_step.
template <Convert convert>
bool WrittenStep(const bench::Image& image, IEventCallback* sink) {
    const size_t n = size_t(image.width) * size_t(image.height);
    Buffer mask(static_cast<uint8_t*>(std::malloc(n ? n : 1)));
    Buffer pixels(static_cast<uint8_t*>(std::malloc(n ? n * 4 : 1)));
    if (!mask || !pixels) return false;
    if (!convert(image.plane, size_t(image.pitch), size_t(image.width), size_t(image.height), pixels.get(),
                 mask.get())) {
        std::memset(mask.get(), 255, n);
    }
    FrameInfo info{8, pixels.get(), int32_t(n * 4), image.width, image.height};
    VtuMask vector;
    vector.resize(n);
    vtu::CopyBytes(vector.data(), mask.get(), n);
    sink->OnEvent(nullptr, EVENT_FRAME, int64_t(reinterpret_cast<intptr_t>(&info)),
                  int64_t(reinterpret_cast<intptr_t>(&vector)));
    return true;
}

// The frame step's allocations alone, as the step makes them: the mask and
// the pixels by malloc, one byte written per page of each (the conversion
// writes them whole), the vector of n zeroed bytes, the frees.
void AllocationsOnly(size_t n) {
    Buffer mask(static_cast<uint8_t*>(std::malloc(n)));
    Buffer pixels(static_cast<uint8_t*>(std::malloc(n * 4)));
    if (!mask || !pixels) std::abort();
    VtuMask vector;
    vector.resize(n);
    for (size_t i = 0; i < n * 4; i += kPage) pixels.get()[i] = 1;
    for (size_t i = 0; i < n; i += kPage) mask.get()[i] = 1;
    benchmark::DoNotOptimize(pixels.get());
    benchmark::DoNotOptimize(mask.get());
    benchmark::DoNotOptimize(vector.data());
    benchmark::ClobberMemory();
}

class NullSink : public IEventCallback {
public:
    void OnEvent(IVantu*, int32_t, int64_t param1, int64_t param2) override {
        benchmark::DoNotOptimize(param1);
        benchmark::DoNotOptimize(param2);
    }
};

// ---- the figures ------------------------------------------------------------

// One timed piece of work on an image and preallocated destinations.
using Work = void (*)(const Geometry& g, const uint8_t* plane, uint8_t* pixels, uint8_t* mask);

void Memcpy(const Geometry& g, const uint8_t* plane, uint8_t* pixels, uint8_t*) {
    std::memcpy(pixels, plane, g.pixels() * 4);
}
void CopyFill(const Geometry& g, const uint8_t* plane, uint8_t* pixels, uint8_t* mask) {
    std::memcpy(pixels, plane, g.pixels() * 4);
    std::memset(mask, 0, g.pixels());
}
// The mask copied to 16 bytes past itself modulo 4 KiB: to the pixel buffer,
// which is page-aligned as the mask is.
void MaskMemcpy(const Geometry& g, const uint8_t*, uint8_t* pixels, uint8_t* mask) {
    std::memcpy(pixels + 16, mask, g.pixels());
}
void MaskCopy(const Geometry& g, const uint8_t*, uint8_t* pixels, uint8_t* mask) {
    vtu::CopyBytes(pixels + 16, mask, g.pixels());
}
template <Convert convert>
void ConvertWith(const Geometry& g, const uint8_t* plane, uint8_t* pixels, uint8_t* mask) {
    bool any = convert(plane, size_t(g.pitch()), size_t(g.width), size_t(g.height), pixels, mask);
    benchmark::DoNotOptimize(any);
}

// The bytes of copies to go round for the *_cold figures: four times the
// last-level cache, and at least 64 MiB, so that each copy has left the cache
// when its turn comes again.
size_t ColdBytes() {
    return std::max(size_t(64) << 20, 4 * bench::LastLevelCacheBytes());
}

// Copies of a frame's image and destinations to go round, ColdBytes() in all.
class ColdFrames {
public:
    explicit ColdFrames(const Frame& f) {
        const size_t planeBytes = f.planeBytes();
        const size_t set = planeBytes + f.g.pixels() * 5;
        for (size_t i = 0; i < 1 + ColdBytes() / set; ++i) {
            planes_.emplace_back(new PageBuffer(planeBytes));
            std::memcpy(planes_.back()->data(), f.plane.data(), planeBytes);
            pixels_.emplace_back(new PageBuffer(f.g.pixels() * 4));
            masks_.emplace_back(new PageBuffer(f.g.pixels()));
        }
    }
    size_t count() const { return planes_.size(); }
    const uint8_t* plane(size_t i) const { return planes_[i]->data(); }
    uint8_t* pixels(size_t i) const { return pixels_[i]->data(); }
    uint8_t* mask(size_t i) const { return masks_[i]->data(); }

private:
    std::vector<std::unique_ptr<PageBuffer>> planes_, pixels_, masks_;
};

void BM_Work(benchmark::State& state, Frame* f, Work work, bool cold) {
    std::unique_ptr<ColdFrames> copies(cold ? new ColdFrames(*f) : nullptr);
    size_t next = 0;
    for (auto _ : state) {
        if (copies) {
            work(f->g, copies->plane(next), copies->pixels(next), copies->mask(next));
            next = (next + 1) % copies->count();
        } else {
            work(f->g, f->plane.data(), f->pixels.data(), f->mask.data());
        }
        benchmark::ClobberMemory();
    }
}

// The engine's frame step, on this thread, one CaptureFrame per iteration, on
// the segmented image or the unsegmented one.
void BM_Step(benchmark::State& state, Frame* f, bool segmented) {
    bench::Serve(segmented ? f->image() : f->unsegmentedImage());
    NullSink sink;
    Vantu camera(&sink);
    if (!camera.InitSession()) {
        state.SkipWithError("no session");
        return;
    }
    for (auto _ : state) {
        if (!camera.CaptureFrame()) {
            state.SkipWithError("no frame");
            break;
        }
    }
    camera.CloseSession();
}

using Step = bool (*)(const bench::Image&, IEventCallback*);

void BM_WrittenStep(benchmark::State& state, Frame* f, Step step) {
    NullSink sink;
    const bench::Image image = f->image();
    for (auto _ : state) {
        if (!step(image, &sink)) {
            state.SkipWithError("no memory");
            break;
        }
    }
}

void BM_Alloc(benchmark::State& state, Frame* f) {
    for (auto _ : state) AllocationsOnly(f->g.pixels());
}

// The worker as a host runs it, one frame every 100 ms; each iteration is one
// delivery, timed from AcquireFrame's return to OnEvent's entry.
void BM_Latency(benchmark::State& state, Frame* f) {
    bench::Serve(f->image());
    bench::Sink sink;
    IVantu* camera = VTU_CreateInstance(&sink);
    if (!camera || !camera->Start()) {
        state.SkipWithError("no worker");
        VTU_DestroyInstance(camera);
        return;
    }
    uint64_t frames = 0;
    for (auto _ : state) state.SetIterationTime(sink.WaitForFrame(++frames));
    VTU_DestroyInstance(camera);
}

// Stop, called as soon as the first frame reached the sink: the worker has the
// rest of its step and its whole 100 ms sleep ahead of it.
void BM_Stop(benchmark::State& state, Frame* f) {
    bench::Serve(f->image());
    for (auto _ : state) {
        bench::Sink sink;
        IVantu* camera = VTU_CreateInstance(&sink);
        if (!camera || !camera->Start()) {
            state.SkipWithError("no worker");
            VTU_DestroyInstance(camera);
            break;
        }
        sink.WaitForFrame(1);
        const bench::Clock::time_point begin = bench::Clock::now();
        camera->Stop();
        state.SetIterationTime(std::chrono::duration<double>(bench::Clock::now() - begin).count());
        VTU_DestroyInstance(camera);
    }
}

// ---- checking the variants ------------------------------------------------------

// Compares a delivered frame with the expected pixels and mask.
class CompareSink : public IEventCallback {
public:
    CompareSink(const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& mask)
        : pixels_(pixels), mask_(mask) {}
    void OnEvent(IVantu*, int32_t code, int64_t param1, int64_t param2) override {
        if (code != EVENT_FRAME) return;
        const auto* info = reinterpret_cast<const FrameInfo*>(intptr_t(param1));
        const auto* mask = reinterpret_cast<const VtuMask*>(intptr_t(param2));
        same = size_t(info->size) == pixels_.size() && *mask == mask_ &&
               std::memcmp(info->pixels, pixels_.data(), pixels_.size()) == 0;
    }
    bool same = false;

private:
    const std::vector<uint8_t>& pixels_;
    const std::vector<uint8_t>& mask_;
};

bool SameAs(Frame* f, Convert convert, const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& mask) {
    std::memset(f->pixels.data(), 0xCD, pixels.size());
    std::memset(f->mask.data(), 0xCD, mask.size());
    return convert(f->plane.data(), size_t(f->g.pitch()), size_t(f->g.width), size_t(f->g.height),
                   f->pixels.data(), f->mask.data()) &&
           std::memcmp(f->pixels.data(), pixels.data(), pixels.size()) == 0 &&
           std::memcmp(f->mask.data(), mask.data(), mask.size()) == 0;
}

bool SameAs(Frame* f, Step step, const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& mask) {
    CompareSink sink(pixels, mask);
    return step(f->image(), &sink) && sink.same;
}

// The engine's step on `image`.
bool StepGives(const bench::Image& image, const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& mask) {
    bench::Serve(image);
    CompareSink sink(pixels, mask);
    Vantu camera(&sink);
    const bool same = camera.InitSession() && camera.CaptureFrame() && sink.same;
    camera.CloseSession();
    return same;
}

// Every variant must give what the scalar reference gives.
bool CheckAll(Frame* f) {
    std::vector<uint8_t> pixels(f->g.pixels() * 4), mask(f->g.pixels());
    ScalarConvert(f->plane.data(), size_t(f->g.pitch()), size_t(f->g.width), size_t(f->g.height), pixels.data(),
                  mask.data());
    std::vector<std::string> wrong;
    if (!SameAs(f, &vtu::ConvertSegmentedImage, pixels, mask)) wrong.push_back("kernel");
    if (!SameAs(f, &vtu::ConvertSegmentedImagePortable, pixels, mask)) wrong.push_back("portable");
    if (!SameAs(f, &WrittenStep<&vtu::ConvertSegmentedImage>, pixels, mask)) wrong.push_back("step_written");
#if defined(VANTU_BENCH_LIBYUV)
    if (!SameAs(f, &YuvConvert, pixels, mask)) wrong.push_back("yuv_kernel");
    if (!SameAs(f, &YuvCalls, pixels, mask)) wrong.push_back("yuv_calls");
    if (!SameAs(f, &WrittenStep<&YuvConvert>, pixels, mask)) wrong.push_back("yuv_step");
#endif
    if (!StepGives(f->image(), pixels, mask)) wrong.push_back("step");
    // Unsegmented: the same pixels, their fourth bytes 0, and a mask of 255.
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0;
    std::fill(mask.begin(), mask.end(), uint8_t(255));
    if (!StepGives(f->unsegmentedImage(), pixels, mask)) wrong.push_back("step_unsegmented");
    for (const std::string& name : wrong) {
        std::fprintf(stderr, "bench: %s gives a wrong result for %s\n", name.c_str(), f->g.Name().c_str());
    }
    return wrong.empty();
}

double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// Takes `flag` out of the arguments; returns whether it was there.
bool TakeFlag(std::vector<char*>& args, const char* flag) {
    for (auto it = args.begin() + 1; it != args.end(); ++it) {
        if (std::strcmp(*it, flag) == 0) {
            args.erase(it);
            return true;
        }
    }
    return false;
}

void AddDefault(std::vector<char*>& args, const char* name, char* flag) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (std::strncmp(args[i], name, std::strlen(name)) == 0) return;
    }
    args.push_back(flag);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    const bool askedReuse = TakeFlag(args, "--allocator=reuse");
    const bool fresh = TakeFlag(args, "--allocator=fresh");
    std::string allocator;
    if (bench::SetAllocator(fresh ? bench::Allocator::kFresh : bench::Allocator::kReuse)) {
        allocator = fresh ? "glibc malloc, fresh (every block from 128 KiB mapped afresh and unmapped when freed)"
                          : "glibc malloc, reuse (freed memory kept and handed out again)";
    } else if (askedReuse || fresh) {
        std::fprintf(stderr, "bench: --allocator needs glibc\n");
        return 2;
    } else {
        allocator = "the C runtime's malloc on the Windows heap, which has no setting";
    }
    // A whole run takes a minute or two; any of these can be given instead.
    char repetitions[] = "--benchmark_repetitions=9";
    char minTime[] = "--benchmark_min_time=0.05";
    char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    AddDefault(args, "--benchmark_repetitions", repetitions);
    AddDefault(args, "--benchmark_min_time", minTime);
    AddDefault(args, "--benchmark_report_aggregates_only", aggregatesOnly);
    AddDefault(args, "--benchmark_enable_random_interleaving", interleave);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

    bench::InstallSdk();
    std::vector<std::unique_ptr<Frame>> frames;
    for (const auto& size : {std::make_pair(640, 480), std::make_pair(1280, 720), std::make_pair(1920, 1080)}) {
        for (bool padded : {false, true}) {
            frames.push_back(std::make_unique<Frame>(Geometry{size.first, size.second, padded}));
            if (!CheckAll(frames.back().get())) return 1;
        }
    }

    // The state the allocator is in, probed for the blocks the step frees.
    std::vector<std::string> blocks;
    for (const auto& frame : frames) {
        if (frame->g.padded) continue;
        for (size_t bytes : {frame->g.pixels(), frame->g.pixels() * 4}) {
            blocks.push_back(std::to_string(bytes / 1024) + " KiB " +
                             (bench::FreedBlockLeavesTheProcess(bytes) ? "fresh" : "reused"));
        }
    }
    std::string state;
    for (const std::string& block : blocks) state += (state.empty() ? "" : ", ") + block;

    auto add = [](const std::string& figure, Frame* f, auto fn, auto... more) {
        return benchmark::RegisterBenchmark((figure + "/" + f->g.Name()).c_str(), fn, f, more...)
            ->Unit(benchmark::kMicrosecond);
    };
    for (const auto& frame : frames) {
        Frame* f = frame.get();
        add("memcpy", f, BM_Work, &Memcpy, false);
        add("step", f, BM_Step, true);
        add("step_unsegmented", f, BM_Step, false);
        add("step_written", f, BM_WrittenStep, &WrittenStep<&vtu::ConvertSegmentedImage>);
#if defined(VANTU_BENCH_LIBYUV)
        add("yuv_step", f, BM_WrittenStep, &WrittenStep<&YuvConvert>);
#endif
        add("alloc", f, BM_Alloc);
        if (fresh) continue;  // the rest does not depend on the allocator
        add("kernel", f, BM_Work, &ConvertWith<&vtu::ConvertSegmentedImage>, false);
        add("portable", f, BM_Work, &ConvertWith<&vtu::ConvertSegmentedImagePortable>, false);
        add("scalar", f, BM_Work, &ConvertWith<&ScalarConvert>, false);
        add("copy_fill", f, BM_Work, &CopyFill, false);
#if defined(VANTU_BENCH_LIBYUV)
        add("yuv_kernel", f, BM_Work, &ConvertWith<&YuvConvert>, false);
        add("yuv_calls", f, BM_Work, &ConvertWith<&YuvCalls>, false);
#endif
        add("mask_memcpy", f, BM_Work, &MaskMemcpy, false);
        add("mask_copy", f, BM_Work, &MaskCopy, false);
        add("memcpy_cold", f, BM_Work, &Memcpy, true);
        add("kernel_cold", f, BM_Work, &ConvertWith<&vtu::ConvertSegmentedImage>, true);
        add("scalar_cold", f, BM_Work, &ConvertWith<&ScalarConvert>, true);
        add("copy_fill_cold", f, BM_Work, &CopyFill, true);
    }
    // Each delivery waits for the worker's 100 ms period: a few iterations per
    // repetition, on packed images.
    for (const auto& frame : frames) {
        if (frame->g.padded || fresh) continue;
        add("latency", frame.get(), BM_Latency)->UseManualTime()->Iterations(3)->ComputeStatistics("max", Max);
        add("stop", frame.get(), BM_Stop)->UseManualTime()->Iterations(1)->ComputeStatistics("max", Max);
    }

    bench::RatioTable table;
    benchmark::RunSpecifiedBenchmarks(&table);
    bench::RatioTable::Setting setting;
    for (const auto& frame : frames) setting.images.push_back({frame->g.Name(), frame->workingSetBytes()});
    setting.lastLevelCacheBytes = bench::LastLevelCacheBytes();
    setting.coldBytes = ColdBytes();
    setting.kernel = vtu::ConvertUsesSse2() ? "SSE2" : "portable loop";
    setting.allocator = allocator;
    setting.allocatorState = state;
    table.Print(setting);
    benchmark::Shutdown();
    return 0;
}
