// The fault-injecting SDK runtime (see fault_control.h for how it is driven).
//
// Every SDK object it hands out is checked against the rules of pxc.h as it
// is used, and counted. Objects are never freed while the module is loaded:
// a released object only gives its image memory back and keeps its shell, so
// that a late or second call on it is reported as a violation instead of
// touching freed memory. One lock guards all of the runtime's state; several
// camera objects and probes use it at once.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fault_control.h"
#include "vantu_sdk_runtime.h"

namespace {

using vtu_fault::Fill;

constexpr pxcStatus kStatusFailed = -1;
// A frame "arrives" this long after it is asked for.
constexpr std::chrono::milliseconds kFrameDelay{2};
// Planes larger than this are not allocated (see fault_control.h).
constexpr int64_t kLargestPlane = int64_t{64} << 20;
constexpr size_t kPlaceholderPlane = 64;

// Defaults describe a runtime where everything works, so a test script names only what it wants to
// differ. Configure replaces the whole record at once. The sense manager and CreateSession read
// the live record at each call, while an image works from the copy it took when it was made.
struct Behaviour {
    bool session = true;
    bool senseManager = true;
    bool enable = true;
    bool init = true;
    bool acquire = true;
    bool module = true;
    bool seg = true;
    bool image = true;
    bool access = true;
    bool plane = true;
    int32_t width = 4;
    int32_t height = 3;
    // Tells a scripted pitch from none given. A pitch of 0 or below is a legal script value, so no
    // number in the pitch field itself could mean "use width * 4".
    bool pitchGiven = false;
    int32_t pitch = 0;
    Fill fill = Fill::kPattern;
    int64_t single = 0;
};

// Common base that lets one vector own images, sense managers and sessions alike. The virtual
// destructor is what makes owning them through this type valid.
class Tracked {
public:
    virtual ~Tracked() = default;
};

// std::mutex is not recursive: the methods the library calls take it themselves and so must not
// call one another, while the helpers they share (Violation, Keep, CheckUsable, FrameHeld,
// SenseManagerReleased) run with it already held and must not lock it again.
std::mutex g_mutex;  // guards everything below and every object's state
Behaviour g_behaviour;
VtuFaultCounters g_counters{};
std::string g_firstViolation;
// Every object ever made. Never destroyed, not even at exit, so that no
// order of unloading can pull an object away from a late caller.
auto* const g_objects = new std::vector<std::unique_ptr<Tracked>>();

// Caller holds g_mutex.
void Violation(const std::string& what) {
    ++g_counters.violations;
    // Only the first text is kept, as later violations are often consequences of it; the counter
    // still counts them all. An empty string stands for "none yet", so a description must never be
    // empty.
    if (g_firstViolation.empty()) g_firstViolation = what;
}

// Caller holds g_mutex. Takes ownership; returns the object.
template <class T>
T* Keep(std::unique_ptr<T> object) {
    // Taken before the move, which leaves the unique_ptr null. If push_back throws, the object is
    // destroyed and the exception goes to the creating method, which answers with its own failure.
    T* raw = object.get();
    g_objects->push_back(std::move(object));
    return raw;
}

// Clamps to the int32 range instead of wrapping: a width of 2147483647 needs 8589934588 bytes a
// row, which becomes a pitch of 2147483647. A wrapped value would be -4 and would test something
// else.
int32_t Saturate(int64_t value) {
    return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, value)));
}

class SenseManager;

// One segmented image, with its pixels filled in at construction. The expected course is one
// AcquireAccess, its ReleaseAccess, then Release, with QueryInfo called only once the owner's
// frame has been given back. Most broken rules are recorded and the call goes on, so a test sees
// the caller's further behaviour too.
class Image final : public PXCImage, public Tracked {
public:
    // Runs with g_mutex held by AcquireSegmentedImage, so it must not lock. With the defaults the
    // pitch is 4 * 4 = 16 and the plane 16 * 3 = 48 bytes.
    Image(SenseManager* owner, const Behaviour& b) : m_owner(owner), m_behaviour(b) {
        m_pitch = b.pitchGiven ? b.pitch : Saturate(int64_t{b.width} * 4);
        const int64_t rows = std::max<int32_t>(b.height, 0);
        // Worked out in 64 bits, where the product of two int32 values cannot overflow. A zero or
        // negative pitch or height gives 0.
        const int64_t planeBytes = m_pitch > 0 ? int64_t{m_pitch} * rows : 0;
        // A 4096 x 4096 image with packed rows is exactly 67108864 bytes and is still allocated in
        // full; 5000 x 5000 needs 100000000 and gets the placeholder. QueryInfo and the pitch go
        // on reporting the full size, so that plane must not be read by them.
        if (planeBytes > kLargestPlane) {
            m_bytes.assign(kPlaceholderPlane, vtu_fault::kPaddingByte);
            return;
        }
        // At least one byte, so that data() is not null even for an image with no rows: a null
        // plane has to come from plane=null alone. Everything starts as padding, and the loop
        // below overwrites only the pixels.
        m_bytes.assign(static_cast<size_t>(std::max<int64_t>(planeBytes, 1)), vtu_fault::kPaddingByte);
        if (m_pitch <= 0 || b.width <= 0) return;
        // A pitch narrower than the row cuts it short: width 4 with pitch 10 writes 10 of the 16
        // bytes, ending at the second byte of pixel 2. With pitch 20 all 16 are written and 4
        // padding bytes remain.
        const int64_t rowBytes = std::min<int64_t>(int64_t{b.width} * 4, m_pitch);
        for (int64_t y = 0; y < rows; ++y) {
            uint8_t* row = m_bytes.data() + y * m_pitch;
            for (int64_t i = 0; i < rowBytes; ++i) {
                row[i] = vtu_fault::FaultPixelByte(b.fill, b.single, b.width, i / 4, y,
                                                   static_cast<int>(i % 4));
            }
        }
    }

    void QueryInfo(PXCImageInfo* info) override;

    pxcStatus AcquireAccess(int32_t access, int32_t format, int32_t options,
                            PXCImageData* data) override {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_counters.accessesOpened;
        if (m_released) Violation("Image::AcquireAccess after Release");
        // The state never goes back to kNone, so an image allows one access in its life; asking
        // again after ReleaseAccess is a violation as well.
        if (m_access != Access::kNone) Violation("Image::AcquireAccess a second time");
        if (access != pxc::kAccessReadWrite) Violation("Image::AcquireAccess: access mode");
        if (format != pxc::kPixelFormatRgb32) Violation("Image::AcquireAccess: pixel format");
        if (options != 0) Violation("Image::AcquireAccess: options");
        // Leaves before the access is marked open, so no ReleaseAccess is expected after this
        // failure, unlike after a refused access.
        if (!data) {
            Violation("Image::AcquireAccess: no data record");
            return kStatusFailed;
        }
        // Set before the refusal is decided: a refused access also counts as open, and the caller
        // still has to call ReleaseAccess before Release. Moving this below the next line would
        // turn that ReleaseAccess into a violation.
        m_access = Access::kOpen;
        if (!m_behaviour.access) return kStatusFailed;
        data->format = pxc::kPixelFormatRgb32;
        data->pitches[0] = m_pitch;
        data->planes[0] = m_behaviour.plane ? m_bytes.data() : nullptr;
        return pxc::kStatusNoError;
    }

    void ReleaseAccess(PXCImageData*) override {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (m_access != Access::kOpen) {
            Violation("Image::ReleaseAccess without an open access");
            return;
        }
        m_access = Access::kClosed;
        ++g_counters.accessesReleased;
    }

    void Release() override {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (m_released) {
            Violation("Image::Release a second time");
            return;
        }
        if (m_access == Access::kOpen) Violation("Image::Release with its access open");
        m_released = true;
        ++g_counters.imagesReleased;
        // Swapping with an empty vector gives the memory back, which clear() would not do. The
        // plane pointer handed out by AcquireAccess is dangling from here on.
        std::vector<uint8_t>().swap(m_bytes);
    }

private:
    enum class Access { kNone, kOpen, kClosed };

    SenseManager* const m_owner;
    const Behaviour m_behaviour;
    int32_t m_pitch = 0;
    std::vector<uint8_t> m_bytes;
    Access m_access = Access::kNone;
    bool m_released = false;
};

class Session;

// The sense manager is also its own 3D segmentation module and interface:
// those are looked up only, never released.
class SenseManager final : public PXCSenseManager,
                           public PXCSegModule,
                           public PXC3DSeg,
                           public Tracked {
public:
    explicit SenseManager(Session* session) : m_session(session) {}

    pxcStatus EnableModule(pxcUID id, const PXCModuleDesc* desc) override {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_counters.enableModuleCalls;
        CheckUsable("EnableModule");
        if (id != pxc::kSeg3DId) Violation("SenseManager::EnableModule: module identifier");
        if (!desc) {
            Violation("SenseManager::EnableModule: no module description");
        } else {
            // The description is compared as raw bytes, so the caller must have zeroed the whole
            // record, any padding included, and set only the first module identifier. memset is
            // used here for the same reason: it covers padding too.
            PXCModuleDesc expected;
            std::memset(&expected, 0, sizeof expected);
            expected.moduleIds[0] = pxc::kSeg3DId;
            if (std::memcmp(desc, &expected, sizeof expected) != 0) {
                Violation("SenseManager::EnableModule: module description");
            }
        }
        if (!g_behaviour.enable) return kStatusFailed;
        // Reached only on success, so Init after a failed EnableModule is reported as coming too
        // early.
        m_enabled = true;
        return pxc::kStatusNoError;
    }

    pxcStatus Init(PXCSenseHandler* handler) override {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_counters.initCalls;
        CheckUsable("Init");
        if (handler) Violation("SenseManager::Init: a handler");
        if (!m_enabled) Violation("SenseManager::Init before the module was enabled");
        if (!g_behaviour.init) return kStatusFailed;
        m_initialised = true;
        return pxc::kStatusNoError;
    }

    pxcStatus AcquireFrame(bool ifall, int32_t timeout) override {
        bool succeed = false;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            ++g_counters.acquireFrameCalls;
            CheckUsable("AcquireFrame");
            if (ifall) Violation("SenseManager::AcquireFrame: ifall");
            if (timeout != -1) Violation("SenseManager::AcquireFrame: time-out");
            if (!m_initialised) Violation("SenseManager::AcquireFrame before Init succeeded");
            if (m_frameHeld) Violation("SenseManager::AcquireFrame while a frame is held");
            // Decided before the wait, so a Configure during the delay does not change the outcome
            // of a call already under way.
            succeed = g_behaviour.acquire;
        }
        // Sleeps with the lock dropped; otherwise one waiting camera would hold up all other users
        // of the runtime for the length of the delay.
        std::this_thread::sleep_for(kFrameDelay);
        if (!succeed) return kStatusFailed;
        std::lock_guard<std::mutex> lock(g_mutex);
        m_frameHeld = true;
        ++g_counters.framesAcquired;
        return pxc::kStatusNoError;
    }

    PXCSegModule* QueryModule(pxcUID id) override {
        std::lock_guard<std::mutex> lock(g_mutex);
        CheckUsable("QueryModule");
        if (id != pxc::kSeg3DId) Violation("SenseManager::QueryModule: module identifier");
        // The cast picks the right base of an object with several, whose addresses differ. No
        // object is created, so there is nothing to count or release.
        return g_behaviour.module ? static_cast<PXCSegModule*>(this) : nullptr;
    }

    PXC3DSeg* QueryInterface(pxcUID id) override {
        std::lock_guard<std::mutex> lock(g_mutex);
        CheckUsable("QueryInterface");
        if (id != pxc::kSeg3DId) Violation("SegModule::QueryInterface: identifier");
        return g_behaviour.seg ? static_cast<PXC3DSeg*>(this) : nullptr;
    }

    PXCImage* AcquireSegmentedImage() override {
        std::lock_guard<std::mutex> lock(g_mutex);
        CheckUsable("AcquireSegmentedImage");
        if (!m_frameHeld) Violation("3DSeg::AcquireSegmentedImage with no frame held");
        if (!g_behaviour.image) return nullptr;
        try {
            // The image takes its copy of the behaviour here, so a later Configure does not alter
            // it. It is counted only after Keep succeeds; a failed allocation looks to the caller
            // like image=none.
            Image* image = Keep(std::make_unique<Image>(this, g_behaviour));
            ++g_counters.imagesCreated;
            return image;
        } catch (...) {
            return nullptr;
        }
    }

    void ReleaseFrame() override {
        std::lock_guard<std::mutex> lock(g_mutex);
        CheckUsable("ReleaseFrame");
        if (!m_frameHeld) {
            Violation("SenseManager::ReleaseFrame with no frame held");
            return;
        }
        m_frameHeld = false;
        ++g_counters.framesReleased;
    }

    void Close() override {
        std::lock_guard<std::mutex> lock(g_mutex);
        CheckUsable("Close");
        if (m_closed) Violation("SenseManager::Close a second time");
        m_closed = true;
        ++g_counters.senseManagersClosed;
    }

    void Release() override;

    // Caller holds g_mutex.
    bool FrameHeld() const { return m_frameHeld; }

private:
    // Caller holds g_mutex.
    void CheckUsable(const char* operation) {
        // Records the late call but does not stop it: the calling method carries on as usual.
        if (m_released) Violation(std::string("SenseManager::") + operation + " after Release");
    }

    Session* const m_session;
    bool m_enabled = false;
    bool m_initialised = false;
    bool m_frameHeld = false;
    bool m_closed = false;
    bool m_released = false;
};

// Defined after SenseManager because it needs that class complete. The owner pointer stays valid
// even when the sense manager was released first, since shells are kept.
void Image::QueryInfo(PXCImageInfo* info) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (m_released) Violation("Image::QueryInfo after Release");
    if (m_owner->FrameHeld()) Violation("Image::QueryInfo while its frame is still held");
    if (!info) {
        Violation("Image::QueryInfo: no record");
        return;
    }
    info->width = m_behaviour.width;
    info->height = m_behaviour.height;
    info->format = pxc::kPixelFormatRgb32;
    info->reserved = 0;
}

class Session final : public PXCSession, public Tracked {
public:
    pxcStatus CreateSenseManager(const PXCImplDesc* desc, pxcUID iid, int32_t reserved,
                                 PXCSenseManager** out) override {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (m_released) Violation("Session::CreateSenseManager after Release");
        if (desc) Violation("Session::CreateSenseManager: an implementation description");
        if (iid != pxc::kSenseManagerId) Violation("Session::CreateSenseManager: identifier");
        if (reserved != 0) Violation("Session::CreateSenseManager: reserved argument");
        if (!out) {
            Violation("Session::CreateSenseManager: no out-pointer");
            return kStatusFailed;
        }
        // Reads the caller's pointer, so it must be initialised, and to null, before the call.
        if (*out) Violation("Session::CreateSenseManager: out-pointer not preset to null");
        if (!g_behaviour.senseManager) return kStatusFailed;
        try {
            *out = Keep(std::make_unique<SenseManager>(this));
        } catch (...) {
            return kStatusFailed;
        }
        // Counted only once the object exists, so a refused or failed creation does not hold up
        // the session's Release.
        ++m_liveSenseManagers;
        ++g_counters.senseManagersCreated;
        return pxc::kStatusNoError;
    }

    void Release() override {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (m_released) {
            Violation("Session::Release a second time");
            return;
        }
        if (m_liveSenseManagers != 0) Violation("Session::Release before its sense manager");
        m_released = true;
        ++g_counters.sessionsReleased;
    }

    // Caller holds g_mutex.
    void SenseManagerReleased() { --m_liveSenseManagers; }

private:
    int m_liveSenseManagers = 0;
    bool m_released = false;
};

// Needs Session complete, hence its place here. A second call returns before the session is told,
// which keeps the session's live count from dropping twice for one manager.
void SenseManager::Release() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (m_released) {
        Violation("SenseManager::Release a second time");
        return;
    }
    if (m_frameHeld) Violation("SenseManager::Release with a frame held");
    m_released = true;
    ++g_counters.senseManagersReleased;
    m_session->SenseManagerReleased();
}

PXCSession* VTU_CALL CreateSession() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Counted before the refusal, so a test can see that the library asked even when it got no
    // session.
    ++g_counters.sessionRequests;
    if (!g_behaviour.session) return nullptr;
    try {
        Session* session = Keep(std::make_unique<Session>());
        ++g_counters.sessionsCreated;
        return session;
    } catch (...) {
        return nullptr;
    }
}

bool ParseInt(const std::string& text, int64_t low, int64_t high, int64_t* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be a number: "12x" stops at the x, and a lone "-" at its first
    // character. An out-of-range value is refused rather than clamped, and *out is written only on
    // success.
    if (*end != '\0' || value < low || value > high) return false;
    *out = value;
    return true;
}

bool ParseSwitch(const std::string& value, const char* on, const char* off, bool* out) {
    if (value == on) {
        *out = true;
        return true;
    }
    if (value == off) {
        *out = false;
        return true;
    }
    return false;
}

// Splits at the first '=', so "width=-5" gives key "width" and value "-5". A word given twice
// takes its last value. Word order does not matter otherwise, because the default pitch is derived
// from the width only when an image is made.
bool ParseWord(const std::string& word, Behaviour* b) {
    const size_t equals = word.find('=');
    if (equals == std::string::npos) return false;
    const std::string key = word.substr(0, equals);
    const std::string value = word.substr(equals + 1);
    int64_t number = 0;
    if (key == "session") return ParseSwitch(value, "ok", "none", &b->session);
    if (key == "sense_manager") return ParseSwitch(value, "ok", "none", &b->senseManager);
    if (key == "enable") return ParseSwitch(value, "ok", "fail", &b->enable);
    if (key == "init") return ParseSwitch(value, "ok", "fail", &b->init);
    if (key == "acquire") return ParseSwitch(value, "ok", "fail", &b->acquire);
    if (key == "module") return ParseSwitch(value, "ok", "none", &b->module);
    if (key == "seg") return ParseSwitch(value, "ok", "none", &b->seg);
    if (key == "image") return ParseSwitch(value, "ok", "none", &b->image);
    if (key == "access") return ParseSwitch(value, "ok", "refuse", &b->access);
    if (key == "plane") return ParseSwitch(value, "ok", "null", &b->plane);
    if (key == "width" || key == "height" || key == "pitch") {
        if (!ParseInt(value, INT32_MIN, INT32_MAX, &number)) return false;
        if (key == "width") b->width = static_cast<int32_t>(number);
        if (key == "height") b->height = static_cast<int32_t>(number);
        if (key == "pitch") {
            b->pitch = static_cast<int32_t>(number);
            b->pitchGiven = true;
        }
        return true;
    }
    if (key == "single") {
        if (!ParseInt(value, 0, INT64_MAX, &number)) return false;
        b->single = number;
        return true;
    }
    if (key == "fill") {
        if (value == "pattern") b->fill = Fill::kPattern;
        else if (value == "zero_alpha") b->fill = Fill::kZeroAlpha;
        else if (value == "single") b->fill = Fill::kSingle;
        else return false;
        return true;
    }
    return false;
}

const VtuSdkRuntime kRuntime = {VTU_SDK_RUNTIME_ABI_VERSION, &CreateSession};

}  // namespace

VTU_SDK_RUNTIME_EXPORT const VtuSdkRuntime* VTU_CALL VtuSdkRuntimeEntry() { return &kRuntime; }

VTU_SDK_RUNTIME_EXPORT int VtuFaultRuntime_Configure(const char* script) {
    try {
        // Parsed into a local record without the lock and installed only when every word was
        // understood, so a bad word leaves behaviour, counters and violation text untouched. A
        // null script counts as empty and restores the defaults.
        Behaviour behaviour;
        std::istringstream words(script ? script : "");
        std::string word;
        while (words >> word) {
            if (!ParseWord(word, &behaviour)) return 0;
        }
        std::lock_guard<std::mutex> lock(g_mutex);
        g_behaviour = behaviour;
        // Objects made earlier keep their own state and report into the new counters: a session
        // released after this shows sessionsReleased 1 with sessionsCreated 0. Tests should
        // release everything before configuring again.
        g_counters = VtuFaultCounters{};
        g_firstViolation.clear();
        return 1;
    } catch (...) {
        return 0;
    }
}

VTU_SDK_RUNTIME_EXPORT void VtuFaultRuntime_ReadCounters(VtuFaultCounters* out) {
    if (!out) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    *out = g_counters;
}

VTU_SDK_RUNTIME_EXPORT int VtuFaultRuntime_FirstViolation(char* buffer, int size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The full length is returned even when the copy is cut: for "Image::Release a second time"
    // and size 10, the buffer gets "Image::Re" and a terminator, and the result is 28. A null
    // buffer just asks for the length.
    const int length = static_cast<int>(g_firstViolation.size());
    if (buffer && size > 0) {
        const int copied = std::min(length, size - 1);
        std::memcpy(buffer, g_firstViolation.data(), static_cast<size_t>(copied));
        buffer[copied] = '\0';
    }
    return length;
}
