// The frame step's benchmark. For 640x480, 1280x720 and 1920x1080, with rows
// packed (pitch = width * 4) and padded (pitch = width * 4 + 64), it times
//
// the anchors, each of width * height * 4 bytes:
//   memcpy      the C library's memcpy (glibc's natively, the Windows C
//               runtime's under Wine: they differ, so a ratio to it alone
//               would mean something else on each target);
//   copy        the benchmark's own plain copy (floor_loops.h), the same code
//               on every target;
//   nt_copy_cold, read_stream_cold, write_stream_cold  from memory: a copy
//               with non-temporal stores, a read of the image and a
//               non-temporal write of the pixels and the mask, the floors of
//               a conversion whose data comes from and goes to memory;
//               "streams" is the sum of the last two;
//
// the conversions, on preallocated buffers, the same buffers each iteration:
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
//   <figure>@N  the same with the pixels N bytes past the image modulo 4 KiB
//               (without @, at 0): where malloc puts the pixel buffer
//               relative to the source decides how fast some copies run;
//
// the frame steps, which allocate and free their buffers every frame, so that
// their figures depend on the allocator's state (below):
//   step        Vantu::CaptureFrame, called on the benchmark's thread, through
//               the SDK seam with a fake image: all of one pass of the worker's
//               loop but the sleep (its two buffers, the conversion, the
//               mask's vector, its copy by CopyBytes, OnEvent into a sink
//               that does nothing, the frees);
//   step_unsegmented  the same on an image whose fourth bytes are all 0, so
//               that the step fills the whole mask with 255 as well;
//   step_written      the engine's step written out here around the kernel,
//               with the same allocations and copies: it matches step;
//   yuv_step    the same written step around yuv_kernel (native builds):
//               libyuv's conversion against ours, allocation and copy policy
//               being the same;
//   step_written@N, yuv_step@N  the same with the pixel buffer placed N
//               bytes past the image modulo 4 KiB; the rows without @ say
//               where malloc put it ("offset");
//   alloc       the step's allocations alone, as the step makes them: the mask
//               and the pixels by malloc with one byte written per 4 KiB page
//               (the conversion writes them whole), the vector of zeroed
//               bytes, the frees. Where every frame gets fresh pages, this is
//               what their page faults cost;
//
// from memory rather than cache, going round copies of the image and its
// destinations, four times the last-level cache and at least 64 MiB in all,
// so that none is in the cache when its turn comes, as with a frame from the
// camera (their bytes are a fixed pattern: every figure timed on them does
// the same work whatever the bytes):
//   *_cold      the anchors above, kernel, kernel_nt (the kernel with
//               non-temporal stores, streaming_convert.h), scalar, copy_fill;
//
// whether the kernel should store non-temporally, both sides of it: the host
// reads the pixels and the mask right after delivery, from the cache where
// ordinary stores left them, from memory after non-temporal ones; so
//   kernel_read, kernel_nt_read  the conversion of an image from memory into
//               the same destinations each time (as a reusing allocator gives
//               them), then one read of the pixels and the mask;
//   kernel_read_cold, kernel_nt_read_cold  the same with the destinations
//               from memory too;
//   step_read, step_nt_read  step_written (its pixels at 0 past the image),
//               around the kernel or the kernel with non-temporal stores,
//               into a sink that reads the pixels and the mask's vector: the
//               whole judgement in the allocator's own state (packed images);
//
// and, with a camera object's worker running, the delivery latency (from
// AcquireFrame returning in the fake SDK to OnEvent being entered; each
// repetition the mean of a few deliveries, and "worst" the worst single one)
// and how long Stop takes when called right after a delivery (bounded by one
// frame step plus the worker's 100 ms sleep).
//
// Every row says what its data was, by what the run measured rather than by
// its size: "cache" where memcpy on the same buffers ran well below
// memcpy_cold on copies from memory (under 0.6 of it), "memory" where it did
// not (above 0.85), "mixed" between; "fresh-pages" where a step took at least
// half a fault per page of its buffers. Figures in cache and from memory are
// not to be compared.
//
// The allocator: the frame steps' figures are measured in a defined state.
// Natively (glibc) the run puts malloc first thing either in the state "reuse"
// (the default: what is freed is kept and handed out again) or, with
// --allocator=fresh, in "fresh" (every block from 128 KiB is mapped afresh and
// unmapped when freed), and a fresh run times only the steps, the latency and
// the anchors. Left as it comes, glibc moves its thresholds with what was
// freed before, and the figures depend on the order they ran in. The Windows
// heap has no such setting. Either way each run probes, and prints, whether
// the blocks of the step's sizes leave the process when freed, and counts
// the page faults of every figure (where the system counts them).
//
// Every figure is timed in repetitions (9 unless told otherwise), interleaved
// in random order so that a disturbance hits all figures alike; the tables
// give their min, median and max, the median as a multiple of the anchors',
// the page faults per iteration and the iterations per repetition (the
// frame steps run at least 0.2 s a repetition, for a steady median). Before
// timing, every variant's output is compared with the scalar reference's.
//
// --smoke: one image, three short repetitions and small copies from memory:
// the tables' shape in a second or two, the figures meaningless.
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
#include "floor_loops.h"
#include "ratio_table.h"
#include "streaming_convert.h"
#include "system_state.h"

namespace {

constexpr size_t kPage = 4096;
constexpr int kPad = 64;  // bytes added to each row for the padded layout
// The placements of the pixels past the image, modulo 4 KiB, timed besides 0.
constexpr size_t kOffsets[] = {16, 64, 2048};
// The least time of a frame step's repetition: some 20 frames at 1080p when
// every frame faults its pages in.
constexpr double kStepSeconds = 0.2;

bool g_smoke = false;

size_t RoundToPage(size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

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
    size_t planeBytes() const { return size_t(pitch()) * size_t(height); }
    std::string Name() const {
        return std::to_string(width) + "x" + std::to_string(height) + (padded ? "/padded" : "/packed");
    }
};

// A segmented image as the camera gives it, with preallocated destinations
// (the pixels with room to be placed up to a page further): colour bytes
// that vary, fourth bytes 255 inside an ellipse, a soft edge of 128, 0
// outside; row padding 0. And the same picture unsegmented: every fourth
// byte 0.
struct Frame {
    explicit Frame(const Geometry& geometry)
        : g(geometry),
          plane(g.planeBytes()),
          unsegmented(g.planeBytes()),
          pixels(g.pixels() * 4 + kPage),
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
    bench::Image image() const { return bench::Image{plane.data(), g.width, g.height, g.pitch()}; }
    bench::Image unsegmentedImage() const {
        return bench::Image{unsegmented.data(), g.width, g.height, g.pitch()};
    }
    // The pages a frame step allocates: the pixels, the mask and its vector.
    size_t stepPages() const { return RoundToPage(g.pixels() * 6) / kPage; }

    Geometry g;
    PageBuffer plane;
    PageBuffer unsegmented;
    PageBuffer pixels;
    PageBuffer mask;
};

// Where `pointer` lies past `source` modulo 4 KiB.
size_t OffsetPast(const void* pointer, const void* source) {
    return (reinterpret_cast<uintptr_t>(pointer) - reinterpret_cast<uintptr_t>(source)) % kPage;
}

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
// libyuv's two calls alone: the bytes of the conversion, but no answer.
bool YuvCalls(const uint8_t* plane, size_t pitch, size_t width, size_t height, uint8_t* pixels,
              uint8_t* mask) {
    libyuv::CopyPlane(plane, int(pitch), pixels, int(width * 4), int(width * 4), int(height));
    libyuv::ARGBExtractAlpha(plane, int(pitch), mask, int(width), int(width), int(height));
    return true;
}

// The conversion on libyuv. "Any fourth byte non-zero" is one memcmp of the
// mask with itself one byte further: equal and mask[0] == 0 means all zero.
bool YuvConvert(const uint8_t* plane, size_t pitch, size_t width, size_t height, uint8_t* pixels,
                uint8_t* mask) {
    YuvCalls(plane, pitch, width, height, pixels, mask);
    const size_t n = width * height;
    return n && (mask[0] != 0 || std::memcmp(mask, mask + 1, n - 1) != 0);
}
#endif

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

// Where the written steps put their pixel buffer: where malloc gives it, or
// at an offset past the image modulo 4 KiB.
constexpr long kAsMallocGives = -1;

// The engine's frame step (src/capture/frame_step.cpp) written out here
// around `convert`: the same allocations, fill, vector, copy and event, so
// that only the conversion differs between step_written and yuv_step. With
// an `offset`, the pixel buffer is one page larger and used from that offset
// past the image, and the mask from a 16-byte boundary.
template <Convert convert>
bool WrittenStep(const bench::Image& image, IEventCallback* sink, long offset) {
    const size_t n = size_t(image.width) * size_t(image.height);
    const bool placed = offset >= 0;
    Buffer maskBlock(static_cast<uint8_t*>(std::malloc((n ? n : 1) + (placed ? 16 : 0))));
    Buffer block(static_cast<uint8_t*>(std::malloc((n ? n * 4 : 1) + (placed ? kPage : 0))));
    if (!maskBlock || !block) return false;
    uint8_t* pixels = block.get();
    uint8_t* mask = maskBlock.get();
    if (placed) {
        pixels += (size_t(offset) + kPage - OffsetPast(pixels, image.plane)) % kPage;
        mask += (16 - reinterpret_cast<uintptr_t>(mask) % 16) % 16;
    }
    if (!convert(image.plane, size_t(image.pitch), size_t(image.width), size_t(image.height), pixels, mask)) {
        std::memset(mask, 255, n);
    }
    FrameInfo info{8, pixels, int32_t(n * 4), image.width, image.height};
    VtuMask vector;
    vector.resize(n);
    vtu::CopyBytes(vector.data(), mask, n);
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

// Does nothing with a frame but note where its pixels were.
class NullSink : public IEventCallback {
public:
    void OnEvent(IVantu*, int32_t code, int64_t param1, int64_t param2) override {
        if (code == EVENT_FRAME) pixels = reinterpret_cast<const FrameInfo*>(intptr_t(param1))->pixels;
        benchmark::DoNotOptimize(param1);
        benchmark::DoNotOptimize(param2);
    }
    const void* pixels = nullptr;
};

// Reads what it is given, as a host does right after delivery.
class ReadingSink : public IEventCallback {
public:
    void OnEvent(IVantu*, int32_t code, int64_t param1, int64_t param2) override {
        if (code != EVENT_FRAME) return;
        const auto* info = reinterpret_cast<const FrameInfo*>(intptr_t(param1));
        const auto* mask = reinterpret_cast<const VtuMask*>(intptr_t(param2));
        pixels = info->pixels;
        benchmark::DoNotOptimize(bench::ReadStream(info->pixels, size_t(info->size)) |
                                 bench::ReadStream(mask->data(), mask->size()));
    }
    const void* pixels = nullptr;
};

// ---- the figures ------------------------------------------------------------

// One timed piece of work on an image and preallocated destinations.
using Work = void (*)(const Geometry& g, const uint8_t* plane, uint8_t* pixels, uint8_t* mask);

void Memcpy(const Geometry& g, const uint8_t* plane, uint8_t* pixels, uint8_t*) {
    std::memcpy(pixels, plane, g.pixels() * 4);
}
void Copy(const Geometry& g, const uint8_t* plane, uint8_t* pixels, uint8_t*) {
    bench::PlainCopy(pixels, plane, g.pixels() * 4);
}
void StreamingCopy(const Geometry& g, const uint8_t* plane, uint8_t* pixels, uint8_t*) {
    bench::StreamingCopy(pixels, plane, g.pixels() * 4);
}
void ReadImage(const Geometry& g, const uint8_t* plane, uint8_t*, uint8_t*) {
    benchmark::DoNotOptimize(bench::ReadStream(plane, g.planeBytes()));
}
void WriteBoth(const Geometry& g, const uint8_t*, uint8_t* pixels, uint8_t* mask) {
    bench::WriteStream(pixels, g.pixels() * 4);
    bench::WriteStream(mask, g.pixels());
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
// The conversion, then the host's read of what it delivered.
template <Convert convert>
void ConvertThenRead(const Geometry& g, const uint8_t* plane, uint8_t* pixels, uint8_t* mask) {
    ConvertWith<convert>(g, plane, pixels, mask);
    benchmark::DoNotOptimize(bench::ReadStream(pixels, g.pixels() * 4) | bench::ReadStream(mask, g.pixels()));
}

// The bytes of copies to go round for the *_cold figures: four times the
// last-level cache, and at least 64 MiB, so that each copy has left the cache
// when its turn comes again.
size_t ColdBytes() {
    if (g_smoke) return size_t(16) << 20;
    return std::max(size_t(64) << 20, 4 * bench::LastLevelCacheBytes());
}

// The memory the *_cold figures go round, shared by all: ColdBytes() and one
// largest frame's image and destinations more, written once with a pattern.
class ColdPool {
public:
    static ColdPool& Get() {
        static ColdPool pool;
        return pool;
    }
    // Each of the count(g) copies: an image, its pixels and its mask, each
    // from a page boundary.
    size_t count(const Geometry& g) const { return bytes_ / setBytes(g); }
    const uint8_t* plane(const Geometry& g, size_t i) const { return memory_.data() + i * setBytes(g); }
    uint8_t* pixels(const Geometry& g, size_t i) const {
        return memory_.data() + i * setBytes(g) + RoundToPage(g.planeBytes());
    }
    uint8_t* mask(const Geometry& g, size_t i) const { return pixels(g, i) + RoundToPage(g.pixels() * 4); }

private:
    static constexpr size_t kLargestSet = size_t(1920 * 4 + kPad) * 1080 + 1920 * 1080 * 5 + 3 * kPage;
    ColdPool() : bytes_(ColdBytes() + kLargestSet), memory_(bytes_) {
        for (size_t i = 0; i < bytes_; i += 64) memory_.data()[i] = uint8_t(i / 64 * 37);
    }
    static size_t setBytes(const Geometry& g) {
        return RoundToPage(g.planeBytes()) + RoundToPage(g.pixels() * 4) + RoundToPage(g.pixels());
    }
    size_t bytes_;
    PageBuffer memory_;
};

// Where a figure's data is: the frame's own buffers every iteration; the
// image from the copies in turn, into the frame's destinations; or both
// image and destinations from the copies.
enum class Data { kSame, kImageFromMemory, kFromMemory };

void BM_Work(benchmark::State& state, Frame* f, Work work, Data data, size_t offset) {
    const ColdPool& pool = ColdPool::Get();
    const size_t copies = pool.count(f->g);
    size_t next = 0;
    bench::CountFaults faults(state);
    for (auto _ : state) {
        const uint8_t* plane = data == Data::kSame ? f->plane.data() : pool.plane(f->g, next);
        uint8_t* pixels = data == Data::kFromMemory ? pool.pixels(f->g, next) : f->pixels.data() + offset;
        uint8_t* mask = data == Data::kFromMemory ? pool.mask(f->g, next) : f->mask.data();
        work(f->g, plane, pixels, mask);
        next = (next + 1) % copies;
        benchmark::ClobberMemory();
    }
}

// The engine's frame step, on this thread, one CaptureFrame per iteration, on
// the segmented image or the unsegmented one.
void BM_Step(benchmark::State& state, Frame* f, bool segmented) {
    const bench::Image image = segmented ? f->image() : f->unsegmentedImage();
    bench::Serve(image);
    NullSink sink;
    Vantu camera(&sink);
    if (!camera.InitSession()) {
        state.SkipWithError("no session");
        return;
    }
    {
        bench::CountFaults faults(state);
        for (auto _ : state) {
            if (!camera.CaptureFrame()) {
                state.SkipWithError("no frame");
                break;
            }
        }
    }
    camera.CloseSession();
    state.counters["offset"] = double(OffsetPast(sink.pixels, image.plane));
}

using Step = bool (*)(const bench::Image&, IEventCallback*, long);

template <class Sink>
void BM_WrittenStep(benchmark::State& state, Frame* f, Step step, long offset) {
    Sink sink;
    const bench::Image image = f->image();
    {
        bench::CountFaults faults(state);
        for (auto _ : state) {
            if (!step(image, &sink, offset)) {
                state.SkipWithError("no memory");
                break;
            }
        }
    }
    state.counters["offset"] = double(OffsetPast(sink.pixels, image.plane));
}

void BM_Alloc(benchmark::State& state, Frame* f) {
    bench::CountFaults faults(state);
    for (auto _ : state) AllocationsOnly(f->g.pixels());
}

// The worker as a host runs it, one frame every 100 ms; each iteration is one
// delivery, timed from AcquireFrame's return to OnEvent's entry. "worst" is
// the repetition's worst single delivery, in microseconds.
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
    double worst = 0;
    {
        bench::CountFaults faults(state);
        for (auto _ : state) {
            const double latency = sink.WaitForFrame(++frames);
            worst = std::max(worst, latency);
            state.SetIterationTime(latency);
        }
    }
    VTU_DestroyInstance(camera);
    state.counters["worst"] = worst * 1e6;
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

bool SameAs(Frame* f, Step step, long offset, const std::vector<uint8_t>& pixels,
            const std::vector<uint8_t>& mask) {
    CompareSink sink(pixels, mask);
    return step(f->image(), &sink, offset) && sink.same;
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
    if (!SameAs(f, &bench::ConvertSegmentedImageStreaming, pixels, mask)) wrong.push_back("kernel_nt");
    if (!SameAs(f, &WrittenStep<&vtu::ConvertSegmentedImage>, kAsMallocGives, pixels, mask) ||
        !SameAs(f, &WrittenStep<&vtu::ConvertSegmentedImage>, 16, pixels, mask)) {
        wrong.push_back("step_written");
    }
    if (!SameAs(f, &WrittenStep<&bench::ConvertSegmentedImageStreaming>, 0, pixels, mask)) {
        wrong.push_back("step_nt_read");
    }
#if defined(VANTU_BENCH_LIBYUV)
    if (!SameAs(f, &YuvConvert, pixels, mask)) wrong.push_back("yuv_kernel");
    if (!SameAs(f, &YuvCalls, pixels, mask)) wrong.push_back("yuv_calls");
    if (!SameAs(f, &WrittenStep<&YuvConvert>, kAsMallocGives, pixels, mask) ||
        !SameAs(f, &WrittenStep<&YuvConvert>, 16, pixels, mask)) {
        wrong.push_back("yuv_step");
    }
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

std::string Placed(const std::string& figure, size_t offset) { return figure + "@" + std::to_string(offset); }

// ---- the tables ---------------------------------------------------------------

struct Run {
    std::vector<std::unique_ptr<Frame>> frames;
    std::string allocator;
    std::string allocatorState;
    bool fresh = false;
};

// memcpy on the same buffers over memcpy_cold on copies from memory: the
// measure of whether an image's in-cache rows were in cache.
double HotOverCold(const bench::RatioTable& table, const std::string& image) {
    const double hot = table.Time("memcpy", image), cold = table.Time("memcpy_cold", image);
    return hot > 0 && cold > 0 ? hot / cold : -1;
}

std::string Where(const bench::RatioTable& table, const std::string& image) {
    const double ratio = HotOverCold(table, image);
    return ratio < 0 ? "?" : ratio < 0.6 ? "cache" : ratio > 0.85 ? "memory" : "mixed";
}

void PrintTables(bench::RatioTable& table, const Run& run) {
    std::vector<std::string> images, packed;
    for (const auto& frame : run.frames) {
        images.push_back(frame->g.Name());
        if (!frame->g.padded) packed.push_back(frame->g.Name());
    }
    for (const std::string& image : images) table.Sum("streams", {"read_stream_cold", "write_stream_cold"}, image);

    std::printf("\nThe kernel: %s. The last-level cache: %.1f MiB. The allocator: %s; freed blocks of the "
                "step's sizes (probed): %s.\n",
                vtu::ConvertUsesSse2() ? "SSE2" : "portable loop", double(bench::LastLevelCacheBytes()) / (1 << 20),
                run.allocator.c_str(), run.allocatorState.c_str());
    std::printf("Page faults: %s.\n",
                table.FaultsCounted()
                    ? "counted per iteration (\"faults\")"
                    : "not counted: the system's counter stays at 0 when pages are faulted in (as under Wine), so "
                      "\"faults\" says n/a and fresh pages are told by the allocator's probe");
    std::printf("Data, measured: memcpy on the same buffers over memcpy_cold from memory:");
    for (const std::string& image : images) {
        std::printf(" %s %.2f (%s);", image.c_str(), HotOverCold(table, image), Where(table, image).c_str());
    }
    std::printf("\n\"cache\" under 0.6, \"memory\" above 0.85, \"mixed\" between; \"fresh-pages\" where a step "
                "took half a fault per page of its buffers or more. Cache and memory rows are not to be compared.\n");

    auto where = [&](const std::string&, const std::string& image) { return Where(table, image); };
    auto step = [&](const std::string& figure, const std::string& image) -> std::string {
        for (const auto& frame : run.frames) {
            if (frame->g.Name() != image) continue;
            const double faults = table.Counter(figure, image, "faults");
            const bool fresh = table.FaultsCounted()
                                   ? faults >= 0.5 * double(frame->stepPages())
                                   : figure != "memcpy" && figure != "copy" &&
                                         bench::FreedBlockLeavesTheProcess(frame->g.pixels() * 4);
            if (fresh) return "fresh-pages";
        }
        return Where(table, image);
    };
    const std::vector<std::string> anchors = {"memcpy", "copy"};

    table.PrintTable({"Conversions, the same buffers every iteration (us; medians as multiples of the anchors')",
                      anchors,
                      {"kernel", "portable", "scalar", "copy_fill", "yuv_kernel", "yuv_calls", "mask_memcpy",
                       "mask_copy"},
                      images, where, {}});
    std::vector<std::string> steps = {"step", "step_unsegmented", "step_written", "yuv_step"};
    for (size_t offset : {size_t(16), size_t(2048)}) {
        steps.push_back(Placed("step_written", offset));
        steps.push_back(Placed("yuv_step", offset));
    }
    steps.push_back("alloc");
    table.PrintTable({"Frame steps, allocating and freeing every frame (the allocator as above); offset: the "
                      "pixels' past the image modulo 4 KiB",
                      anchors, steps, images, step, {{"offset", "median", "offset"}}});
    table.PrintTable({"From memory, going round copies of " + std::to_string(ColdBytes() >> 20) +
                          " MiB in all; streams = read_stream_cold + write_stream_cold",
                      {"nt_copy_cold", "streams", "memcpy_cold", "copy_cold"},
                      {"read_stream_cold", "write_stream_cold", "kernel_cold", "kernel_nt_cold", "scalar_cold",
                       "copy_fill_cold"},
                      images, [](const std::string&, const std::string&) { return std::string("memory"); }, {}});
    table.PrintTable({"Non-temporal stores or not: the image from memory, converted, then the pixels and mask read "
                      "by the host; destinations the same each time, or (_cold) from memory; and the written step "
                      "around either, into a sink that reads what it is given",
                      {"kernel_read", "kernel_read_cold", "step_read"},
                      {"kernel_nt_read", "kernel_nt_read_cold", "step_nt_read"}, images,
                      [&](const std::string& figure, const std::string& image) {
                          return figure.compare(0, 5, "step_") == 0 ? step(figure, image) : std::string("memory");
                      },
                      {}});
    std::vector<std::string> placed;
    for (size_t offset : kOffsets) {
        for (const char* figure : {"memcpy", "copy", "kernel", "yuv_kernel"}) placed.push_back(Placed(figure, offset));
    }
    table.PrintTable({"Placement: the conversions with the pixels N bytes past the image modulo 4 KiB (figure@N; "
                      "the anchors at 0)",
                      {"memcpy", "copy", "kernel", "yuv_kernel"}, placed, packed, where, {}});
    table.PrintTable({"Worker: delivery latency (AcquireFrame returned to OnEvent entered; per repetition the mean "
                      "of its deliveries, worst_us the worst single one of all) and Stop right after a delivery",
                      {}, {"latency", "stop"}, packed, step, {{"worst", "max", "worst_us"}}});
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    const bool askedReuse = TakeFlag(args, "--allocator=reuse");
    const bool fresh = TakeFlag(args, "--allocator=fresh");
    g_smoke = TakeFlag(args, "--smoke");
    Run run;
    run.fresh = fresh;
    if (bench::SetAllocator(fresh ? bench::Allocator::kFresh : bench::Allocator::kReuse)) {
        run.allocator = fresh ? "glibc malloc, fresh (every block from 128 KiB mapped afresh and unmapped when freed)"
                              : "glibc malloc, reuse (freed memory kept and handed out again)";
    } else if (askedReuse || fresh) {
        std::fprintf(stderr, "bench: --allocator needs glibc\n");
        return 2;
    } else {
        run.allocator = "the C runtime's malloc on the Windows heap, which has no setting";
    }
    // A whole run takes a few minutes; any of these can be given instead.
    char repetitions[] = "--benchmark_repetitions=9";
    char minTime[] = "--benchmark_min_time=0.05";
    char smokeRepetitions[] = "--benchmark_repetitions=3";
    char smokeMinTime[] = "--benchmark_min_time=0.001";
    char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    AddDefault(args, "--benchmark_repetitions", g_smoke ? smokeRepetitions : repetitions);
    AddDefault(args, "--benchmark_min_time", g_smoke ? smokeMinTime : minTime);
    AddDefault(args, "--benchmark_report_aggregates_only", aggregatesOnly);
    AddDefault(args, "--benchmark_enable_random_interleaving", interleave);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

    bench::InstallSdk();
    for (const auto& size : {std::make_pair(640, 480), std::make_pair(1280, 720), std::make_pair(1920, 1080)}) {
        for (bool padded : {false, true}) {
            if (g_smoke && (padded || size.first != 640)) continue;
            run.frames.push_back(std::make_unique<Frame>(Geometry{size.first, size.second, padded}));
            if (!CheckAll(run.frames.back().get())) return 1;
        }
    }

    // The state the allocator is in, probed for the blocks the step frees.
    for (const auto& frame : run.frames) {
        if (frame->g.padded) continue;
        for (size_t bytes : {frame->g.pixels(), frame->g.pixels() * 4}) {
            run.allocatorState += std::string(run.allocatorState.empty() ? "" : ", ") + std::to_string(bytes / 1024) +
                                  " KiB " + (bench::FreedBlockLeavesTheProcess(bytes) ? "fresh" : "reused");
        }
    }

    auto add = [](const std::string& figure, Frame* f, auto fn, auto... more) {
        return bench::WithSpread(benchmark::RegisterBenchmark((figure + "/" + f->g.Name()).c_str(), fn, f, more...)
                                     ->Unit(benchmark::kMicrosecond));
    };
    auto work = [&](const std::string& figure, Frame* f, Work w, Data data, size_t offset = 0) {
        return add(figure, f, BM_Work, w, data, offset);
    };
    auto frameStep = [&](auto* figure) { return g_smoke ? figure : figure->MinTime(kStepSeconds); };
    for (const auto& frame : run.frames) {
        Frame* f = frame.get();
        work("memcpy", f, &Memcpy, Data::kSame);
        work("copy", f, &Copy, Data::kSame);
        work("memcpy_cold", f, &Memcpy, Data::kFromMemory);
        frameStep(add("step", f, BM_Step, true));
        frameStep(add("step_unsegmented", f, BM_Step, false));
        frameStep(add("step_written", f, BM_WrittenStep<NullSink>, &WrittenStep<&vtu::ConvertSegmentedImage>,
                      kAsMallocGives));
#if defined(VANTU_BENCH_LIBYUV)
        frameStep(add("yuv_step", f, BM_WrittenStep<NullSink>, &WrittenStep<&YuvConvert>, kAsMallocGives));
#endif
        if (!f->g.padded) {
            for (long offset : {16L, 2048L}) {
                frameStep(add(Placed("step_written", size_t(offset)), f, BM_WrittenStep<NullSink>,
                              &WrittenStep<&vtu::ConvertSegmentedImage>, offset));
#if defined(VANTU_BENCH_LIBYUV)
                frameStep(add(Placed("yuv_step", size_t(offset)), f, BM_WrittenStep<NullSink>,
                              &WrittenStep<&YuvConvert>, offset));
#endif
            }
        }
        if (!f->g.padded) {
            frameStep(add("step_read", f, BM_WrittenStep<ReadingSink>, &WrittenStep<&vtu::ConvertSegmentedImage>, 0L));
            frameStep(add("step_nt_read", f, BM_WrittenStep<ReadingSink>,
                          &WrittenStep<&bench::ConvertSegmentedImageStreaming>, 0L));
        }
        frameStep(add("alloc", f, BM_Alloc));
        if (fresh) continue;  // the rest does not depend on the allocator
        work("kernel", f, &ConvertWith<&vtu::ConvertSegmentedImage>, Data::kSame);
        work("portable", f, &ConvertWith<&vtu::ConvertSegmentedImagePortable>, Data::kSame);
        work("scalar", f, &ConvertWith<&ScalarConvert>, Data::kSame);
        work("copy_fill", f, &CopyFill, Data::kSame);
#if defined(VANTU_BENCH_LIBYUV)
        work("yuv_kernel", f, &ConvertWith<&YuvConvert>, Data::kSame);
        work("yuv_calls", f, &ConvertWith<&YuvCalls>, Data::kSame);
#endif
        work("mask_memcpy", f, &MaskMemcpy, Data::kSame);
        work("mask_copy", f, &MaskCopy, Data::kSame);
        work("copy_cold", f, &Copy, Data::kFromMemory);
        work("nt_copy_cold", f, &StreamingCopy, Data::kFromMemory);
        work("read_stream_cold", f, &ReadImage, Data::kFromMemory);
        work("write_stream_cold", f, &WriteBoth, Data::kFromMemory);
        work("kernel_cold", f, &ConvertWith<&vtu::ConvertSegmentedImage>, Data::kFromMemory);
        work("kernel_nt_cold", f, &ConvertWith<&bench::ConvertSegmentedImageStreaming>, Data::kFromMemory);
        work("scalar_cold", f, &ConvertWith<&ScalarConvert>, Data::kFromMemory);
        work("copy_fill_cold", f, &CopyFill, Data::kFromMemory);
        work("kernel_read", f, &ConvertThenRead<&vtu::ConvertSegmentedImage>, Data::kImageFromMemory);
        work("kernel_nt_read", f, &ConvertThenRead<&bench::ConvertSegmentedImageStreaming>, Data::kImageFromMemory);
        work("kernel_read_cold", f, &ConvertThenRead<&vtu::ConvertSegmentedImage>, Data::kFromMemory);
        work("kernel_nt_read_cold", f, &ConvertThenRead<&bench::ConvertSegmentedImageStreaming>, Data::kFromMemory);
        if (f->g.padded) continue;
        for (size_t offset : kOffsets) {
            work(Placed("memcpy", offset), f, &Memcpy, Data::kSame, offset);
            work(Placed("copy", offset), f, &Copy, Data::kSame, offset);
            work(Placed("kernel", offset), f, &ConvertWith<&vtu::ConvertSegmentedImage>, Data::kSame, offset);
#if defined(VANTU_BENCH_LIBYUV)
            work(Placed("yuv_kernel", offset), f, &ConvertWith<&YuvConvert>, Data::kSame, offset);
#endif
        }
    }
    // Each delivery waits for the worker's 100 ms period: a few iterations per
    // repetition, on packed images; with fresh pages too.
    for (const auto& frame : run.frames) {
        if (frame->g.padded) continue;
        add("latency", frame.get(), BM_Latency)->UseManualTime()->Iterations(g_smoke ? 1 : 3);
        if (!fresh) add("stop", frame.get(), BM_Stop)->UseManualTime()->Iterations(1);
    }

    bench::RatioTable table(bench::PageFaultsCounted());
    benchmark::RunSpecifiedBenchmarks(&table);
    PrintTables(table, run);
    benchmark::Shutdown();
    return 0;
}
