/*
 * Keeps the synthetic devices, streams and frames behind the C API and decides which frame number
 * is due at any moment. Each device URI has one clock, begun by the first stream started on it;
 * unplugging, waiting and reading all work from that clock's number. A stream is created on an
 * open device, started, waited on and read, and a read renders the scene for the due number or
 * takes it from a small cache. Sets of live pointers let handles be tested without following them.
 * g_mutex guards this state, while rendering runs under a lock of its own.
 */
#include "device.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "device_options.h"
#include "settings.h"

namespace standin {
namespace {

using Clock = std::chrono::steady_clock;

// A URI's frame clock.
struct Timeline {
    // Set by the first StartStream on the URI and left set, so closing and reopening a device goes
    // on with the same count.
    bool started = false;
    Clock::time_point start;
    bool free = false;    // VANTU_STANDIN_CLOCK=free: frames come when asked for
    // Moves only through Advance, when a wait or a read finds nothing new.
    int64_t counted = 0;  // the free clock's frame
};

}  // namespace

// A device's memory can outlive its handle: CloseDevice takes it out of g_devices, but while
// `streams` is above 0 the streams still point here, and the last DestroyStream deletes it.
struct Device {
    std::string uri;
    vtu_synth::DeviceOptions options;
    // Taken once at open, so a later change of settings does not reach a device already open.
    Settings settings;
    int64_t openedAt = 0;  // the clock's frame at open
    std::vector<OniVideoMode> depthModes, colourModes;
    // These point into the two vectors above, so the vectors must not grow or shrink once
    // OpenDevice has filled them in.
    OniSensorInfo depthInfo{}, colourInfo{};
    bool closed = false;
    bool registration = false;
    int streams = 0;
};

struct Stream {
    Device* device = nullptr;
    OniSensorType type = ONI_SENSOR_DEPTH;
    OniVideoMode mode{};
    bool started = false;
    // Clock number of the newest frame handed out, or of the moment of starting. Frames passed
    // over in between are dropped: after reading 5, a read when the clock stands at 9 gives 9.
    int64_t lastRead = -1;
};

namespace {

// Everything below is guarded by g_mutex.
std::mutex g_mutex;
// Only counted, for ReadCounts; the other calls here do not depend on it.
int g_initialized = 0;
// Two devices opened with the same URI share one entry and so one clock. Map entries do not move
// when others are added, which lets Advance keep pointers to them.
std::map<std::string, Timeline> g_timelines;  // for the process, as the driver keeps them
std::set<Device*> g_devices;
std::set<Stream*> g_streams;
std::set<Frame*> g_frames;
int32_t g_lists = 0, g_opened = 0, g_read = 0, g_bad = 0;

int64_t FrameNumber(const Timeline& t, int fps) {
    if (!t.started) return 0;
    if (t.free) return t.counted;
    // Multiplies before dividing, to keep whole frames: at 30 fps, 100000 microseconds give 100000
    // * 30 / 1000000 = 3. Dividing first would give 0 for the whole first second.
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t.start).count() * fps / 1000000;
}

// When a frame is due, the reverse of FrameNumber: frame 3 at 30 fps comes 100000 microseconds
// after the start. A free clock uses it as well, so its time stamps stay evenly spaced however
// fast frames are asked for.
Clock::time_point FrameTime(const Timeline& t, int fps, int64_t number) {
    return t.start + std::chrono::microseconds(number * 1000000 / fps);
}

int64_t ClockFrame(const Device* d) { return FrameNumber(g_timelines[d->uri], d->options.fps); }

bool InGap(const vtu_synth::DeviceOptions& o, int64_t number) {
    // The end is not part of the gap: with unplugAt 100 and backAt 160, frames 100 to 159 are
    // without the device and 160 has it again.
    return o.unplug && number >= o.unplugAt && number < o.backAt;
}

bool Connected(const std::string& uri, const vtu_synth::DeviceOptions& o) {
    return !InGap(o, FrameNumber(g_timelines[uri], o.fps));
}

// A handle opened before the unplug is dead from then on.
bool Dead(const Device* d) {
    const vtu_synth::DeviceOptions& o = d->options;
    // Coming back does not revive an old handle. With an unplug at 100 and a return at 160, a
    // device opened at 20 is dead from 100 on, while one opened at 160 lives, since its openedAt
    // is past the unplug.
    return d->closed || (o.unplug && d->openedAt < o.unplugAt && ClockFrame(d) >= o.unplugAt);
}

bool Live(const Stream* s) { return g_streams.count(const_cast<Stream*>(s)) != 0; }

// The frames the streams wait for: every live, started stream of a live
// device in `streams`; the index of the first with a frame not read yet, or
// -1, with the time the next is due in *next.
int Ready(Stream* const* streams, int count, Clock::time_point* next, bool* free) {
    *free = false;
    for (int i = 0; i < count; ++i) {
        Stream* s = streams[i];
        // Such streams are passed over rather than reported, as another thread may stop or destroy
        // one during the wait. Live comes before any use of *s for that reason.
        if (!s || !Live(s) || !s->started || Dead(s->device)) continue;
        const Timeline& t = g_timelines[s->device->uri];
        const int64_t frame = FrameNumber(t, s->device->options.fps);
        // The first match in array order wins, so when depth and colour are both due the caller
        // gets the one it listed first.
        if (frame > s->lastRead) return i;
        *free = *free || t.free;
        if (!t.free) *next = std::min(*next, FrameTime(t, s->device->options.fps, frame + 1));
    }
    return -1;
}

// Makes the next frame of every free clock of `streams`.
void Advance(Stream* const* streams, int count) {
    std::set<Timeline*> advanced;
    for (int i = 0; i < count; ++i) {
        if (!streams[i] || !Live(streams[i])) continue;
        Timeline& t = g_timelines[streams[i]->device->uri];
        // Depth and colour of one device share a clock, and the set lets it tick once for both.
        // Without it a wait on the pair would move from 7 to 9 and skip a frame.
        if (t.free && advanced.insert(&t).second) ++t.counted;
    }
}

// The rendered frames, shared by the depth and colour frames of one number;
// the last few kept (all of a loop's).
struct RenderKey {
    // Stands for the device options too: they are parsed from the URI, so equal URIs give the same
    // scene and noise.
    std::string uri;
    bool registered;
    int width, height;
    int64_t number;
    bool operator==(const RenderKey& o) const {
        return uri == o.uri && registered == o.registered && width == o.width && height == o.height &&
               number == o.number;
    }
};
std::mutex g_renderMutex;  // taken without g_mutex held
std::deque<std::pair<RenderKey, std::shared_ptr<const vtu_synth::Frame>>> g_rendered;

std::shared_ptr<const vtu_synth::Frame> Render(const RenderKey& key, const vtu_synth::DeviceOptions& o,
                                               size_t keep) {
    // Held during the rendering itself, so a second stream asking for the same picture waits and
    // then finds it, instead of rendering it again.
    std::lock_guard<std::mutex> lock(g_renderMutex);
    for (const auto& entry : g_rendered) {
        if (entry.first == key) return entry.second;
    }
    auto frame = std::make_shared<vtu_synth::Frame>();
    vtu_synth::Render(o.scene, uint32_t(key.number), o.noise, key.registered, key.width, key.height, *frame);
    // Dropping an old entry frees its pixels only when no frame handed out still shares them.
    g_rendered.emplace_back(key, frame);
    while (g_rendered.size() > keep) g_rendered.pop_front();
    return frame;
}

// Counts from the steady clock's own epoch, so the values are good for differences and order, not
// as a time of day.
uint64_t Microseconds(Clock::time_point at) {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count());
}

}  // namespace

void Initialize() {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_initialized;
}

void Shutdown() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Open devices, streams and frames are left as they are, so ReadCounts still shows what the
    // caller did not give back.
    if (g_initialized > 0) --g_initialized;
}

std::string ListedDevice() {
    const Settings settings = ReadSettings();
    if (settings.listed.empty()) return std::string();
    vtu_synth::DeviceOptions options;
    std::string error;
    if (!vtu_synth::ParseDeviceUri(settings.listed, &options, &error)) {
        ComplainOnce("VANTU_SYNTH_DEVICE: " + error);
        return std::string();
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // Looks at the clock without starting it. Until a stream has run on this URI the frame number
    // is 0.
    return Connected(settings.listed, options) ? settings.listed : std::string();
}

Device* OpenDevice(const char* asked, std::string* error) {
    const Settings settings = ReadSettings();
    // A null or empty URI means the listed device; if that is empty too, no device is connected.
    const std::string uri = asked && *asked ? std::string(asked) : settings.listed;
    vtu_synth::DeviceOptions options;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (uri.empty()) {
        *error = "no device is connected";
        return nullptr;
    }
    if (!vtu_synth::ParseDeviceUri(uri, &options, error)) {
        *error = "cannot open " + uri + ": " + *error;
        return nullptr;
    }
    if (!Connected(uri, options)) {
        *error = uri + " is disconnected";
        return nullptr;
    }
    Device* d = new Device;
    d->uri = uri;
    d->options = options;
    d->settings = settings;
    // Dead compares this with the unplug frame, so it must come from the same clock, under the
    // same lock as the Connected test above.
    d->openedAt = FrameNumber(g_timelines[uri], options.fps);
    // The modes the driver offers: 640x480 and 320x240 (or the one size asked
    // for) at the URI's rate.
    const int sizes[2][2] = {{640, 480}, {320, 240}};
    // A width of 0 means the URI asks for no size. The order matters: CreateStream takes the first
    // mode, so the default is 640x480.
    for (int i = 0; i < (options.width ? 1 : 2); ++i) {
        const int w = options.width ? options.width : sizes[i][0];
        const int h = options.width ? options.height : sizes[i][1];
        d->depthModes.push_back(
            {options.unservable ? ONI_PIXEL_FORMAT_SHIFT_9_2 : ONI_PIXEL_FORMAT_DEPTH_1_MM, w, h, options.fps});
        d->colourModes.push_back(
            {options.unservable ? ONI_PIXEL_FORMAT_YUV422 : ONI_PIXEL_FORMAT_RGB888, w, h, options.fps});
    }
    d->depthInfo = {ONI_SENSOR_DEPTH, int(d->depthModes.size()), d->depthModes.data()};
    d->colourInfo = {ONI_SENSOR_COLOR, int(d->colourModes.size()), d->colourModes.data()};
    g_devices.insert(d);
    ++g_opened;
    return d;
}

void CloseDevice(Device* d) {
    std::lock_guard<std::mutex> lock(g_mutex);
    d->closed = true;
    g_devices.erase(d);
    // With streams left, deletion waits for DestroyStream; until then `closed` makes Dead true for
    // them.
    if (d->streams == 0) delete d;
}

const OniSensorInfo* SensorInfo(const Device* d, OniSensorType type) {
    // Reads without the lock, because the options and sensor infos do not change after OpenDevice.
    if (type == ONI_SENSOR_DEPTH && d->options.depth) return &d->depthInfo;
    if (type == ONI_SENSOR_COLOR && d->options.colour) return &d->colourInfo;
    return nullptr;
}

bool CanRegister(const Device* d) { return d->options.registration; }

OniStatus SetRegistration(Device* d, bool on) {
    // Only switching on can be refused; off is accepted by a device that cannot register.
    if (on && !CanRegister(d)) return ONI_STATUS_NOT_SUPPORTED;
    std::lock_guard<std::mutex> lock(g_mutex);
    d->registration = on;
    return ONI_STATUS_OK;
}

bool Registration(const Device* d) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return d->registration;
}

Stream* CreateStream(Device* d, OniSensorType type, std::string* error) {
    const OniSensorInfo* info = SensorInfo(d, type);
    if (!info) {
        *error = "the device has no such sensor";
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Dead(d)) {
        *error = "the device is disconnected";
        return nullptr;
    }
    Stream* s = new Stream;
    s->device = d;
    s->type = type;
    s->mode = info->pSupportedVideoModes[0];
    ++d->streams;
    g_streams.insert(s);
    return s;
}

void DestroyStream(Stream* s) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_streams.erase(s);
    // Fetched before `s` is deleted, as the device is still needed for the count.
    Device* d = s->device;
    delete s;
    // The decrement has to stand first in the condition: it must happen for an open device as
    // well, where the second half is false.
    if (--d->streams == 0 && d->closed) delete d;
}

OniStatus StartStream(Stream* s, std::string* error) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Dead(s->device)) {
        *error = "the device is disconnected";
        return ONI_STATUS_ERROR;
    }
    Timeline& t = g_timelines[s->device->uri];
    // The first start on a URI fixes both the zero point and the kind of clock. Later starts, even
    // from a device with other settings, join it as it is.
    if (!t.started) {
        t.started = true;
        t.start = Clock::now();
        t.free = s->device->settings.freeClock;
    }
    // Starting a running stream again changes nothing; resetting lastRead there would lose a frame
    // that is due but not read.
    if (!s->started) {
        s->started = true;
        s->lastRead = FrameNumber(t, s->device->options.fps);  // the first frame is the next one due
    }
    return ONI_STATUS_OK;
}

void StopStream(Stream* s) {
    std::lock_guard<std::mutex> lock(g_mutex);
    s->started = false;
}

OniVideoMode VideoMode(const Stream* s) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return s->mode;
}

OniStatus SetVideoMode(Stream* s, const OniVideoMode& mode) {
    const OniSensorInfo* info = SensorInfo(s->device, s->type);
    for (int i = 0; i < info->numSupportedVideoModes; ++i) {
        const OniVideoMode& m = info->pSupportedVideoModes[i];
        if (m.pixelFormat == mode.pixelFormat && m.resolutionX == mode.resolutionX &&
            m.resolutionY == mode.resolutionY && m.fps == mode.fps) {
            std::lock_guard<std::mutex> lock(g_mutex);
            // Tested under the lock, so the mode cannot change between a start on another thread
            // and the reads that follow.
            if (s->started) return ONI_STATUS_OUT_OF_FLOW;
            s->mode = m;
            return ONI_STATUS_OK;
        }
    }
    return ONI_STATUS_NOT_SUPPORTED;
}

bool IsDepth(const Stream* s) { return s->type == ONI_SENSOR_DEPTH; }

OniStatus WaitForAny(Stream* const* streams, int count, int* index, int timeoutMs) {
    // No limit becomes the latest time the clock can express, so the comparisons below need no
    // special case.
    const auto deadline =
        timeoutMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(g_mutex);
    bool advanced = false;
    for (;;) {
        // Stopped or dead streams: look again now and then.
        Clock::time_point next = Clock::now() + std::chrono::milliseconds(20);
        bool free = false;
        // Comes before the deadline test, so a time-out of 0 still gets one look and a frame
        // arriving right at the deadline is returned.
        const int ready = Ready(streams, count, &next, &free);
        if (ready >= 0) {
            *index = ready;
            return ONI_STATUS_OK;
        }
        // A free clock makes its next frame for a wait that found none, unless
        // the wait only looks (a time-out of 0).
        if (!advanced && timeoutMs != 0) {
            Advance(streams, count);
            advanced = true;
            // The free clock has just moved past what its streams have read, so look again at once
            // instead of sleeping.
            if (free) continue;
        }
        if (Clock::now() >= deadline) return ONI_STATUS_TIME_OUT;
        // Sleeps without the lock, so other threads can read, stop or destroy streams meanwhile;
        // Ready tests them afresh on each round.
        lock.unlock();
        std::this_thread::sleep_until(std::min(next, deadline));
        lock.lock();
    }
}

Frame* ReadFrame(Stream* s, std::string* error) {
    RenderKey key{};
    vtu_synth::DeviceOptions options;
    size_t keep = 4;
    OniVideoMode mode{};
    uint64_t stamp = 0;
    int64_t number = 0;
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        for (;;) {
            // Repeated on every round, because the lock is let go while sleeping and the stream
            // may be stopped or destroyed by then.
            if (!Live(s) || !s->started) {
                *error = "the stream is not started";
                return nullptr;
            }
            if (Dead(s->device)) {
                *error = "the device is disconnected";
                return nullptr;
            }
            number = ClockFrame(s->device);
            if (number > s->lastRead) break;
            Stream* const one[] = {s};
            Advance(one, 1);
            // After Advance a free clock is one past lastRead, so the next round succeeds. A real
            // clock is unmoved by it and is polled every 2 ms.
            if (g_timelines[s->device->uri].free) continue;
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            lock.lock();
        }
        // Claimed before the lock is released, so two threads reading one stream do not get the
        // same number.
        s->lastRead = number;
        mode = s->mode;
        options = s->device->options;
        const Settings& settings = s->device->settings;
        key.uri = s->device->uri;
        key.registered = s->device->registration;
        key.width = mode.resolutionX;
        key.height = mode.resolutionY;
        // Only the picture repeats. With a loop of 10, frame 23 shows picture 3, but its index and
        // time stamp are still those of 23.
        key.number = settings.loop > 0 ? number % settings.loop : number;
        // A loop of 10 keeps 20 pictures, so once rendered its pictures can be served again
        // without rendering.
        if (settings.loop > 0) keep = size_t(settings.loop) * 2;
        // The time the frame was due, not when it was read, so depth and colour frames of the same
        // number carry equal stamps.
        stamp = Microseconds(FrameTime(g_timelines[key.uri], options.fps, number));
    }
    auto pixels = Render(key, options, keep);
    const bool depth = IsDepth(s);
    if (!depth && options.stamp && mode.resolutionX >= 64) {
        // Stamps a copy: the cached picture is shared with other frames, and in a loop the same
        // picture comes back with a different stamp. Colour pictures narrower than 64 pixels go
        // out without one.
        auto stamped = std::make_shared<vtu_synth::Frame>(*pixels);
        vtu_synth::WriteStamp(stamp, stamped->color.data());
        pixels = std::move(stamped);
    }
    auto* f = new Frame;
    f->references = 1;
    // This share keeps the pixels that o.data points to alive until Release, even after the cache
    // has dropped the picture or the stream and device are gone.
    f->source = new std::shared_ptr<const vtu_synth::Frame>(std::move(pixels));
    const vtu_synth::Frame& scene = **f->source;
    OniFrame& o = f->frame;
    std::memset(&o, 0, sizeof o);
    const int bytes = depth ? 2 : 3;
    o.data = depth ? static_cast<void*>(const_cast<uint16_t*>(scene.depth.data()))
                   : static_cast<void*>(const_cast<uint8_t*>(scene.color.data()));
    o.dataSize = mode.resolutionX * mode.resolutionY * bytes;
    o.sensorType = depth ? ONI_SENSOR_DEPTH : ONI_SENSOR_COLOR;
    o.timestamp = stamp;
    // The clock's number, so a gap between two indices tells the reader how many frames it missed.
    o.frameIndex = int(number);
    o.width = mode.resolutionX;
    o.height = mode.resolutionY;
    o.videoMode = mode;
    o.stride = mode.resolutionX * bytes;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_frames.insert(f);
    ++g_read;
    return f;
}

void Release(Frame* f) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Only the last reference takes the frame out of the live set; from then on its address counts
    // as a bad handle.
    if (--f->references > 0) return;
    g_frames.erase(f);
    delete f->source;
    delete f;
}

bool IsLive(const Device* d) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Finds the pointer by address alone. The const_cast is there because the set holds non-const
    // pointers; nothing is changed through it.
    return g_devices.count(const_cast<Device*>(d)) != 0;
}

bool IsLive(const Stream* s) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return Live(s);
}

bool IsLive(const Frame* f) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_frames.count(const_cast<Frame*>(f)) != 0;
}

void CountList(int delta) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lists += delta;
}

void CountBadHandle() {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_bad;
}

void ReadCounts(VtuStandinCounts* out) {
    const Settings settings = ReadSettings();
    vtu_synth::DeviceOptions options;
    std::string error;
    // An unset or unreadable URI has no usable frame rate, so deviceFrame is then -1, as it is
    // before the first stream starts.
    const bool known = !settings.listed.empty() && vtu_synth::ParseDeviceUri(settings.listed, &options, &error);
    std::lock_guard<std::mutex> lock(g_mutex);
    out->initialized = g_initialized;
    out->devicesOpen = int32_t(g_devices.size());
    out->streamsLive = int32_t(g_streams.size());
    out->framesLive = int32_t(g_frames.size());
    out->deviceListsLive = g_lists;
    // The next three only grow during the process, whereas the live figures above fall again as
    // things are closed and released.
    out->devicesOpened = g_opened;
    out->framesRead = g_read;
    out->badHandles = g_bad;
    const Timeline& t = g_timelines[settings.listed];
    out->deviceFrame = known && t.started ? FrameNumber(t, options.fps) : -1;
}

}  // namespace standin
