// An SDK runtime module built for the Visual C++ ABI (clang-cl, no C
// runtime), against include/vantu_sdk_runtime.h alone: what a bridge to the
// camera vendor's SDK built with Visual C++ would be, loaded by the mingw
// vantu.dll.
//
// It serves the image of pattern.h, one frame number after another, and can
// fail a chosen setup stage. The mode is read from VTU_ABI_RUNTIME_MODE when
// a session is created: "" or "segmented", "unsegmented", "fail-session",
// "fail-sense-manager", "fail-enable", "fail-init". It counts its live
// objects and every call made against the contract (VtuAbiRuntimeReport).
#include "pattern.h"
#include "vantu_sdk_runtime.h"
#include "win_kernel.h"

// Serves a synthetic camera through the SDK contract: the exported entry hands out a static table,
// whose function creates a session, which makes sense managers, which yield one freshly built
// image per request while a frame is held. A manager expects EnableModule, Init, then AcquireFrame
// and ReleaseFrame in pairs, then Close and Release. Calls out of order are mostly just counted,
// so the caller carries on and the report shows the breach afterwards. Objects are placed in
// zeroed process-heap blocks, and two atomic counters shared by the whole module track live blocks
// and violations.
inline void* operator new(size_t, void* place) noexcept { return place; }

namespace {

long volatile g_liveObjects = 0;
long volatile g_violations = 0;

void Violation() { AtomicAdd(&g_violations, 1); }

// Counts blocks, not C++ objects: an image adds two, one for its pixels and one for itself. A
// failed allocation leaves the count alone.
void* Allocate(size_t bytes) {
    void* block = HeapAlloc(GetProcessHeap(), kHeapZeroMemory, bytes);
    if (block) AtomicAdd(&g_liveObjects, 1);
    return block;
}

void Free(void* block) {
    if (!block) return;
    HeapFree(GetProcessHeap(), 0, block);
    AtomicAdd(&g_liveObjects, -1);
}

template <class T, class... Args>
T* Make(Args... args) {
    // Null means out of memory; the constructor then never runs. Free runs no destructor, so a T
    // made here must not hold anything that needs one.
    void* block = Allocate(sizeof(T));
    return block ? new (block) T(args...) : nullptr;
}

enum class Mode { kSegmented, kUnsegmented, kFailSession, kFailSenseManager, kFailEnable, kFailInit };

bool Equal(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    // The loop stops at the first difference or at the end of a, so "fail" against "fail-init"
    // compares the terminator with '-' and is unequal.
    return *a == *b;
}

Mode ReadMode() {
    char value[32] = {};
    const unsigned long length = GetEnvironmentVariableA(abi_pattern::kModeVariable, value, 32);
    // Zero means unset or empty. When the value does not fit, the call returns the size it needs,
    // terminator included, so 32 or more means the buffer is unusable; the longest accepted value
    // has 31 characters.
    if (length == 0 || length >= 32) return Mode::kSegmented;
    const struct {
        const char* name;
        Mode mode;
    } kModes[] = {{"segmented", Mode::kSegmented},
                  {"unsegmented", Mode::kUnsegmented},
                  {"fail-session", Mode::kFailSession},
                  {"fail-sense-manager", Mode::kFailSenseManager},
                  {"fail-enable", Mode::kFailEnable},
                  {"fail-init", Mode::kFailInit}};
    for (const auto& entry : kModes) {
        if (Equal(value, entry.name)) return entry.mode;
    }
    Violation();  // a test asked for a mode that does not exist
    return Mode::kSegmented;
}

class Image final : public PXCImage {
public:
    // Takes ownership of the pixel block, which Release frees.
    explicit Image(uint8_t* pixels) : pixels_(pixels) {}

    void QueryInfo(PXCImageInfo* info) override {
        if (!info) return Violation();
        info->width = abi_pattern::kWidth;
        info->height = abi_pattern::kHeight;
        info->format = pxc::kPixelFormatRgb32;
        info->reserved = 0;
    }

    pxcStatus AcquireAccess(int32_t access, int32_t format, int32_t options,
                            PXCImageData* data) override {
        // A refused request leaves accessOpen_ as it was, so a second acquire fails without ending
        // the first.
        if (!data || access != pxc::kAccessReadWrite || format != pxc::kPixelFormatRgb32 ||
            options != 0 || accessOpen_) {
            Violation();
            return -1;
        }
        accessOpen_ = true;
        data->format = format;
        data->pitches[0] = abi_pattern::kPitch;
        data->planes[0] = pixels_;
        return pxc::kStatusNoError;
    }

    void ReleaseAccess(PXCImageData* data) override {
        // The plane pointer must be the one AcquireAccess stored. A mismatch is counted, yet
        // access still ends.
        if (!accessOpen_ || !data || data->planes[0] != pixels_) Violation();
        accessOpen_ = false;
    }

    void Release() override {
        if (accessOpen_) Violation();
        Free(pixels_);
        Free(this);
    }

private:
    uint8_t* const pixels_;
    bool accessOpen_ = false;
};

Image* MakeImage(uint32_t number, bool segmented) {
    using namespace abi_pattern;
    auto* pixels = static_cast<uint8_t*>(Allocate(size_t(kPitch) * kHeight));
    if (!pixels) return nullptr;
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            for (int32_t c = 0; c < 4; ++c) {
                // A row takes 160 bytes, 148 of them picture: channel 0 of pixel (2, 1) lands at
                // 160 + 8 + 0 = 168.
                pixels[y * kPitch + x * 4 + c] = Byte(x, y, c, number, segmented);
            }
        }
        // The padding past each row is never part of a picture.
        for (int32_t b = kWidth * 4; b < kPitch; ++b) pixels[y * kPitch + b] = 0xEE;
    }
    Image* image = Make<Image>(pixels);
    // No image exists to own the pixels yet, so they are freed here.
    if (!image) Free(pixels);
    return image;
}

class SenseManager;

class Segmentation final : public PXCSegModule, public PXC3DSeg {
public:
    explicit Segmentation(SenseManager* owner) : owner_(owner) {}
    PXC3DSeg* QueryInterface(pxcUID id) override {
        if (id != pxc::kSeg3DId) Violation();
        // PXC3DSeg is the second base, so the cast adjusts the pointer; the address of this object
        // itself would carry the wrong vtable.
        return id == pxc::kSeg3DId ? static_cast<PXC3DSeg*>(this) : nullptr;
    }
    PXCImage* AcquireSegmentedImage() override;

private:
    SenseManager* const owner_;
};

class Session;

class SenseManager final : public PXCSenseManager {
public:
    SenseManager(Session* session, Mode mode) : session_(session), mode_(mode), segmentation_(this) {}

    pxcStatus EnableModule(pxcUID id, const PXCModuleDesc* desc) override {
        if (id != pxc::kSeg3DId || !desc || desc->moduleIds[0] != pxc::kSeg3DId) Violation();
        // Fails before enabled_ is set, so a caller that goes on to Init regardless is counted
        // there.
        if (mode_ == Mode::kFailEnable) return -2;
        enabled_ = true;
        return pxc::kStatusNoError;
    }

    pxcStatus Init(PXCSenseHandler* handler) override {
        if (handler || !enabled_) Violation();
        if (mode_ == Mode::kFailInit) return -3;
        initialised_ = true;
        return pxc::kStatusNoError;
    }

    pxcStatus AcquireFrame(bool ifall, int32_t timeout) override {
        if (ifall || timeout != -1 || !initialised_ || frameHeld_) Violation();
        frameHeld_ = true;
        // Incremented before use, so the first frame is number 1. A misused call still advances
        // it.
        ++number_;
        return pxc::kStatusNoError;
    }

    PXCSegModule* QueryModule(pxcUID id) override {
        if (id != pxc::kSeg3DId || !frameHeld_) Violation();
        // The module is a member of this manager: it is not counted as a live block and dies with
        // the manager.
        return enabled_ && id == pxc::kSeg3DId ? &segmentation_ : nullptr;
    }

    void ReleaseFrame() override {
        if (!frameHeld_) Violation();
        frameHeld_ = false;
    }

    void Close() override {
        if (frameHeld_ || closed_) Violation();
        closed_ = true;
    }

    void Release() override;

    PXCImage* ImageOfHeldFrame() {
        // Without a held frame there is no image to give, so this misuse also returns null.
        if (!frameHeld_) {
            Violation();
            return nullptr;
        }
        // Each call builds a separate copy with its own pixels, so an image stays valid after
        // ReleaseFrame and must be released by the caller.
        return MakeImage(number_, mode_ != Mode::kUnsegmented);
    }

private:
    Session* const session_;
    const Mode mode_;
    Segmentation segmentation_;
    bool enabled_ = false;
    bool initialised_ = false;
    bool frameHeld_ = false;
    bool closed_ = false;
    uint32_t number_ = 0;
};

PXCImage* Segmentation::AcquireSegmentedImage() { return owner_->ImageOfHeldFrame(); }

class Session final : public PXCSession {
public:
    explicit Session(Mode mode) : mode_(mode) {}

    pxcStatus CreateSenseManager(const PXCImplDesc* desc, pxcUID iid, int32_t reserved,
                                 PXCSenseManager** out) override {
        if (desc || iid != pxc::kSenseManagerId || reserved != 0 || !out || *out) Violation();
        // A non-null *out is only counted and then overwritten, but a null out has to stop here
        // because the result is written through it.
        if (!out || mode_ == Mode::kFailSenseManager) return -1;
        SenseManager* senseManager = Make<SenseManager>(this, mode_);
        if (!senseManager) return -1;
        // Counted only once the manager exists, so each increment is matched by one
        // SenseManagerReleased.
        AtomicAdd(&senseManagers_, 1);
        *out = senseManager;
        return pxc::kStatusNoError;
    }

    void Release() override {
        // Every sense manager goes before the session that made it.
        if (AtomicLoad(&senseManagers_) != 0) Violation();
        Free(this);
    }

    void SenseManagerReleased() { AtomicAdd(&senseManagers_, -1); }

private:
    const Mode mode_;
    long volatile senseManagers_ = 0;
};

void SenseManager::Release() {
    if (!closed_) Violation();
    // Must precede Free, since session_ is read from the block being freed.
    session_->SenseManagerReleased();
    Free(this);
}

PXCSession* VTU_CALL CreateSession(void) {
    // The mode is fixed per session; changing the variable later affects only sessions created
    // afterwards.
    const Mode mode = ReadMode();
    if (mode == Mode::kFailSession) return nullptr;
    return Make<Session>(mode);
}

const VtuSdkRuntime kRuntime = {VTU_SDK_RUNTIME_ABI_VERSION, &CreateSession};

}  // namespace

VTU_SDK_RUNTIME_EXPORT const VtuSdkRuntime* VTU_CALL VtuSdkRuntimeEntry(void) { return &kRuntime; }

// For the tests: objects alive now, and calls made against the contract so far.
extern "C" __declspec(dllexport) void VTU_CALL VtuAbiRuntimeReport(long* live, long* violations) {
    // Either pointer may be null. The counters are read one after the other, so they form a
    // consistent pair only while no other thread is using the module.
    if (live) *live = AtomicLoad(&g_liveObjects);
    if (violations) *violations = AtomicLoad(&g_violations);
}
