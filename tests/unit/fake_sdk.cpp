/*
 * Plays the SDK for one test at a time: a factory hands out a session, which leads to a sense
 * manager, a module, a segmentation interface and an image, and each of these reports back to the
 * same Sdk. Every call is written to the journal before the chosen failure is applied, so a
 * refused call still shows. The live counts rise when something is handed out and fall when it is
 * given back, which makes a leak or a double release visible as a non-zero count. The log hook and
 * the sink write to the same journal, so calls, log lines and events can be compared in one order.
 */
#include "fake_sdk.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "vantu_sdk_runtime.h"
#include "../../src/sdk/runtime_loader.h"
#include "alloc_fault.h"

namespace fake {
namespace {

// Atomic because a camera's worker reads it through the factory, the log hook and the sink, while
// the test's thread sets and clears it.
std::atomic<Sdk*> g_current{nullptr};

std::string Hex(int32_t value) {
    char text[16];
    // The cast prints a negative value as its 32-bit pattern, so -1 gives 0xffffffff. That is ten
    // characters and a terminator, which fits the buffer.
    std::snprintf(text, sizeof text, "0x%x", unsigned(value));
    return text;
}

// Owns itself: it counts as alive from construction until Release, which deletes it, so the
// pointer is dead after that call.
class FakeImage final : public PXCImage {
public:
    explicit FakeImage(Sdk* sdk) : sdk_(sdk) { sdk_->Count(&Live::images, +1); }
    void QueryInfo(PXCImageInfo* info) override {
        const alloc_fault::Exempt notTheLibrarys;
        sdk_->Record("QueryInfo");
        info->width = sdk_->image().width;
        info->height = sdk_->image().height;
    }
    pxcStatus AcquireAccess(int32_t access, int32_t format, int32_t options,
                            PXCImageData* data) override {
        const alloc_fault::Exempt notTheLibrarys;
        sdk_->Record("AcquireAccess(" + std::to_string(access) + "," + Hex(format) + "," +
                     std::to_string(options) + ")");
        // Counted before the failure check, because callers are expected to call ReleaseAccess
        // even after a failed AcquireAccess. Counting success alone would leave -1 after that
        // release.
        sdk_->Count(&Live::openAccesses, +1);
        if (sdk_->failure() == Fail::kAccess) return -1;
        const Image& image = sdk_->image();
        data->format = format;
        data->pitches[0] = image.pitch;
        // Access can succeed and still yield a null plane, either on request or because a
        // zero-sized image has no bytes. The offset lets a test start the plane at an odd address.
        data->planes[0] = image.nullPlane || image.bytes.empty()
                              ? nullptr
                              : const_cast<uint8_t*>(image.bytes.data()) + image.offset;
        return 0;
    }
    void ReleaseAccess(PXCImageData*) override {
        const alloc_fault::Exempt notTheLibrarys;
        sdk_->Record("ReleaseAccess");
        sdk_->Count(&Live::openAccesses, -1);
    }
    void Release() override {
        const alloc_fault::Exempt notTheLibrarys;
        sdk_->Record("Image::Release");
        sdk_->Count(&Live::images, -1);
        delete this;
    }

private:
    Sdk* sdk_;
};

class FakeSeg final : public PXC3DSeg {
public:
    explicit FakeSeg(Sdk* sdk) : sdk_(sdk) {}
    PXCImage* AcquireSegmentedImage() override {
        const alloc_fault::Exempt notTheLibrarys;
        sdk_->Record("AcquireSegmentedImage");
        if (sdk_->failure() == Fail::kNoImage) return nullptr;
        return new FakeImage(sdk_);
    }

private:
    Sdk* sdk_;
};

// The module and its segmentation interface are members of the sense manager, not separate
// allocations. Pointers to them need no release and die with the manager's Release.
class FakeModule final : public PXCSegModule {
public:
    explicit FakeModule(Sdk* sdk) : sdk_(sdk), seg_(sdk) {}
    PXC3DSeg* QueryInterface(pxcUID id) override {
        const alloc_fault::Exempt notTheLibrarys;
        sdk_->Record("QueryInterface(" + Hex(id) + ")");
        return sdk_->failure() == Fail::kNoSegmentation ? nullptr : &seg_;
    }

private:
    Sdk* sdk_;
    FakeSeg seg_;
};

class FakeSenseManager final : public PXCSenseManager {
public:
    explicit FakeSenseManager(Sdk* sdk) : sdk_(sdk), module_(sdk) {
        sdk_->Count(&Live::senseManagers, +1);
    }
    pxcStatus EnableModule(pxcUID id, const PXCModuleDesc* desc) override {
        const alloc_fault::Exempt notTheLibrarys;
        int32_t atByte32 = 0;
        // The descriptor is checked as raw bytes: the four at offset 32 are journaled as a number,
        // and every other byte, padding included, must be zero for the entry to end in "rest 0". A
        // caller therefore has to clear the whole structure before filling it.
        std::memcpy(&atByte32, reinterpret_cast<const uint8_t*>(desc) + 32, 4);
        bool restZero = true;
        for (size_t i = 0; i < sizeof(PXCModuleDesc); ++i) {
            if ((i < 32 || i >= 36) && reinterpret_cast<const uint8_t*>(desc)[i] != 0) restZero = false;
        }
        sdk_->Record("EnableModule(" + Hex(id) + ",desc@32=" + Hex(atByte32) +
                     (restZero ? ",rest 0)" : ",rest NOT 0)"));
        return sdk_->failure() == Fail::kEnableModule ? -3 : 0;
    }
    pxcStatus Init(PXCSenseHandler* handler) override {
        const alloc_fault::Exempt notTheLibrarys;
        sdk_->Record(handler ? "Init(handler)" : "Init(0)");
        return sdk_->failure() == Fail::kInit ? -1 : 0;
    }
    pxcStatus AcquireFrame(bool ifall, int32_t timeout) override {
        const alloc_fault::Exempt notTheLibrarys;
        sdk_->Record("AcquireFrame(" + std::to_string(int(ifall)) + "," + std::to_string(timeout) + ")");
        // A failed acquire holds no frame, so it leaves before the count. A ReleaseFrame after it
        // would bring heldFrames to -1 and fail the comparison with an empty Live.
        if (sdk_->failure() == Fail::kAcquireFrame) return -301;
        sdk_->Count(&Live::heldFrames, +1);
        return 0;
    }
    PXCSegModule* QueryModule(pxcUID id) override {
        const alloc_fault::Exempt notTheLibrarys;
        sdk_->Record("QueryModule(" + Hex(id) + ")");
        return sdk_->failure() == Fail::kNoModule ? nullptr : &module_;
    }
    void ReleaseFrame() override {
        const alloc_fault::Exempt notTheLibrarys;
        sdk_->Record("ReleaseFrame");
        sdk_->Count(&Live::heldFrames, -1);
    }
    void Close() override {
        const alloc_fault::Exempt notTheLibrarys;
        sdk_->Record("SenseManager::Close");
    }
    void Release() override {
        const alloc_fault::Exempt notTheLibrarys;
        sdk_->Record("SenseManager::Release");
        sdk_->Count(&Live::senseManagers, -1);
        delete this;
    }

private:
    Sdk* sdk_;
    FakeModule module_;
};

class FakeSession final : public PXCSession {
public:
    explicit FakeSession(Sdk* sdk) : sdk_(sdk) { sdk_->Count(&Live::sessions, +1); }
    pxcStatus CreateSenseManager(const PXCImplDesc* desc, pxcUID iid, int32_t reserved,
                                 PXCSenseManager** out) override {
        const alloc_fault::Exempt notTheLibrarys;
        // Reads *out before writing it, so the caller must initialise the pointer; the entry says
        // whether it was null on entry.
        sdk_->Record(std::string("CreateSenseManager(") + (desc ? "desc" : "0") + "," + Hex(iid) +
                     "," + std::to_string(reserved) + (*out ? ",out set)" : ",out 0)"));
        if (sdk_->failure() == Fail::kNoSenseManager) return -2;
        *out = new FakeSenseManager(sdk_);
        return 0;
    }
    void Release() override {
        const alloc_fault::Exempt notTheLibrarys;
        sdk_->Record("Session::Release");
        sdk_->Count(&Live::sessions, -1);
        delete this;
    }

private:
    Sdk* sdk_;
};

PXCSession* CreateFakeSession() {
    const alloc_fault::Exempt notTheLibrarys;
    Sdk* sdk = g_current.load();
    if (!sdk) return nullptr;
    // Recorded before the refusal, so that a journal shows the attempt even when no session comes
    // of it.
    sdk->Record("CreateInstance");
    if (sdk->failure() == Fail::kNoSession) return nullptr;
    return new FakeSession(sdk);
}

void JournalLogHook(const vtu_char16* line) {
    const alloc_fault::Exempt notTheLibrarys;
    // The hook outlives each Sdk, so it looks up the current one for every line and drops the line
    // when there is none.
    if (Sdk* sdk = Sdk::Current()) sdk->Record("log " + Narrow(line));
}

}  // namespace

Sdk::Sdk() {
    // The fake becomes current before the factory is installed, since the factory returns null
    // without a current fake. The destructor undoes the two in reverse order.
    g_current.store(this);
    vtu::sdk::InstallSessionFactoryForTesting(&CreateFakeSession);
}

Sdk::~Sdk() {
    vtu::sdk::InstallSessionFactoryForTesting(nullptr);
    g_current.store(nullptr);
}

Sdk* Sdk::Current() { return g_current.load(); }

void Sdk::Record(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    journal_.push_back(entry);
}

std::vector<std::string> Sdk::Journal() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so a test can walk it while a worker goes on recording.
    return journal_;
}

Live Sdk::Alive() {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_;
}

// The member pointer selects the counter, so one locked function serves all the fields of Live.
void Sdk::Count(int Live::*field, int delta) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.*field += delta;
}

void Sink::OnEvent(IVantu* sender, int32_t code, int64_t param1, int64_t param2) {
    const alloc_fault::Exempt notTheLibrarys;
    if (Sdk* sdk = Sdk::Current()) {
        char entry[64];
        // The parameters of a frame event are addresses that differ between runs, so the entry
        // tells just whether both are zero.
        std::snprintf(entry, sizeof entry, "event 0x%x%s", unsigned(code),
                      (param1 || param2) ? "" : " (0,0)");
        sdk->Record(entry);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    codes_.push_back(code);
    // The parameters are read as pointers for EVENT_FRAME alone; for other codes the event is
    // finished here.
    if (code != EVENT_FRAME) return;
    const auto* info = reinterpret_cast<const FrameInfo*>(static_cast<intptr_t>(param1));
    const auto* mask = reinterpret_cast<const VtuMask*>(static_cast<intptr_t>(param2));
    Frame frame;
    frame.sender = sender;
    frame.info = *info;
    // Pixels and mask are copied into the Frame's own vectors, so tests can read them after the
    // callback. The pointer inside frame.info is copied as it stands and still refers to the
    // sender's buffer. A negative size gives an empty vector instead of a reversed range.
    frame.pixels.assign(info->pixels, info->pixels + (info->size > 0 ? info->size : 0));
    frame.mask = *mask;
    frames_.push_back(std::move(frame));
}

std::vector<int32_t> Sink::Codes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return codes_;
}

std::vector<Frame> Sink::Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

// Repeated calls are harmless, because the first non-null hook stays installed.
void InstallJournalLogHook() { VTU_SetLogHook(&JournalLogHook); }

std::string Narrow(const vtu_char16* line) {
    std::string text;
    // Keeps the low byte of each unit, which is right for ASCII. The line must be non-null and end
    // in a zero unit.
    for (; *line; ++line) text.push_back(static_cast<char>(*line));
    return text;
}

}  // namespace fake
