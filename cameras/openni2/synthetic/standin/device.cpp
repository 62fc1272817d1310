#include "device.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace standin {

const char kDeviceUri[] = "synthetic://vantu/0";

namespace {

using Clock = std::chrono::steady_clock;

// The modes a PrimeSense-type sensor offers that the scene can render.
OniVideoMode g_depthModes[] = {
    {ONI_PIXEL_FORMAT_DEPTH_1_MM, 640, 480, 30},
    {ONI_PIXEL_FORMAT_DEPTH_1_MM, 320, 240, 30},
    {ONI_PIXEL_FORMAT_DEPTH_1_MM, 320, 240, 60},
};
OniVideoMode g_colorModes[] = {
    {ONI_PIXEL_FORMAT_RGB888, 640, 480, 30},
    {ONI_PIXEL_FORMAT_RGB888, 1280, 960, 15},
    {ONI_PIXEL_FORMAT_RGB888, 320, 240, 30},
};
const OniSensorInfo g_depthInfo = {ONI_SENSOR_DEPTH, 3, g_depthModes};
const OniSensorInfo g_colorInfo = {ONI_SENSOR_COLOR, 3, g_colorModes};
constexpr double kDeviceRate = 30;  // the rate the unplug frames count at

}  // namespace

struct Device {
    Settings settings;
    int64_t openedAt = 0;  // device frame at open
    bool closed = false;
    bool registration = false;
    int streams = 0;
};

struct Stream {
    Device* device = nullptr;
    OniSensorType type = ONI_SENSOR_DEPTH;
    OniVideoMode mode{};
    bool started = false;
    int64_t lastRead = -1;
};

namespace {

// Everything below is guarded by g_mutex.
std::mutex g_mutex;
int g_initialized = 0;
bool g_clockRunning = false;
Clock::time_point g_origin;
int64_t g_freeFrame = 0;  // the free-running clock's frame
bool g_freeRunning = false;
std::set<Device*> g_devices;
std::set<Stream*> g_streams;
std::set<Frame*> g_frames;
int32_t g_lists = 0, g_refused = 0, g_read = 0, g_bad = 0;

double Seconds() { return std::chrono::duration<double>(Clock::now() - g_origin).count(); }

// Starts the clock at the first open since OpenNI2 was initialised.
void StartClock(const Settings& settings) {
    if (g_clockRunning) return;
    g_clockRunning = true;
    g_origin = Clock::now();
    g_freeFrame = 0;
    g_freeRunning = settings.fps == 0;
}

int64_t DeviceFrame(const Settings& settings) {
    if (!g_clockRunning) return 0;
    if (g_freeRunning) return g_freeFrame;
    return int64_t(std::floor(Seconds() * (settings.fps > 0 ? settings.fps : kDeviceRate)));
}

// The stream's frames a second (its mode's, free-running too).
double StreamRate(const Stream* s) { return s->device->settings.fps > 0 ? s->device->settings.fps : s->mode.fps; }

int64_t StreamFrame(const Stream* s) {
    if (g_freeRunning) return g_freeFrame;
    return int64_t(std::floor(Seconds() * StreamRate(s)));
}

bool Gone(const Settings& settings, int64_t frame) {
    return settings.unplugs && frame >= settings.unplugAt && (settings.replugAt < 0 || frame < settings.replugAt);
}

// A handle opened before the unplug is dead from then on.
bool Dead(const Device* d) {
    const Settings& s = d->settings;
    return d->closed || (s.unplugs && d->openedAt < s.unplugAt && DeviceFrame(s) >= s.unplugAt);
}

bool Live(const Stream* s) { return g_streams.count(const_cast<Stream*>(s)) != 0; }

// The rendered frames, shared by the depth and colour frames of one number;
// the last few kept (all of a loop's).
struct RenderKey {
    vtu_synth::SceneId scene;
    int noise;
    bool registered;
    int width, height;
    int64_t number;
    bool operator==(const RenderKey& o) const {
        return scene == o.scene && noise == o.noise && registered == o.registered && width == o.width &&
               height == o.height && number == o.number;
    }
};
std::mutex g_renderMutex;  // taken without g_mutex held
std::deque<std::pair<RenderKey, std::shared_ptr<const vtu_synth::Frame>>> g_rendered;

std::shared_ptr<const vtu_synth::Frame> Render(const RenderKey& key, size_t keep) {
    std::lock_guard<std::mutex> lock(g_renderMutex);
    for (const auto& entry : g_rendered) {
        if (entry.first == key) return entry.second;
    }
    auto frame = std::make_shared<vtu_synth::Frame>();
    vtu_synth::Render(key.scene, uint32_t(key.number), key.noise, key.registered, key.width, key.height, *frame);
    g_rendered.emplace_back(key, frame);
    while (g_rendered.size() > keep) g_rendered.pop_front();
    return frame;
}

}  // namespace

void Initialize() {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_initialized;
}

void Shutdown() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_initialized > 0 && --g_initialized == 0) g_clockRunning = false;
}

int CountDevices() {
    const Settings settings = ReadSettings();
    std::lock_guard<std::mutex> lock(g_mutex);
    return settings.Present() && !Gone(settings, DeviceFrame(settings)) ? 1 : 0;
}

void DescribeDevice(OniDeviceInfo* info) {
    std::memset(info, 0, sizeof *info);
    std::snprintf(info->uri, sizeof info->uri, "%s", kDeviceUri);
    std::snprintf(info->vendor, sizeof info->vendor, "vantu");
    std::snprintf(info->name, sizeof info->name, "Synthetic depth camera");
}

Device* OpenDevice(const char* uri, std::string* error) {
    const Settings settings = ReadSettings();
    std::lock_guard<std::mutex> lock(g_mutex);
    if (uri && *uri && std::strcmp(uri, kDeviceUri) != 0) {
        ++g_refused;
        *error = std::string("no device has the URI ") + uri;
        return nullptr;
    }
    if (!settings.Present()) {
        ++g_refused;
        *error = "no device is connected";
        return nullptr;
    }
    StartClock(settings);
    const int64_t now = DeviceFrame(settings);
    if (Gone(settings, now)) {
        ++g_refused;
        *error = "the device is disconnected";
        return nullptr;
    }
    Device* d = new Device;
    d->settings = settings;
    d->openedAt = now;
    g_devices.insert(d);
    return d;
}

void CloseDevice(Device* d) {
    std::lock_guard<std::mutex> lock(g_mutex);
    d->closed = true;
    g_devices.erase(d);
    if (d->streams == 0) delete d;
}

const OniSensorInfo* SensorInfo(const Device* d, OniSensorType type) {
    if (type == ONI_SENSOR_DEPTH && d->settings.depth) return &g_depthInfo;
    if (type == ONI_SENSOR_COLOR && d->settings.color) return &g_colorInfo;
    return nullptr;
}

bool CanRegister(const Device* d) { return d->settings.registers && d->settings.depth && d->settings.color; }

OniStatus SetRegistration(Device* d, bool on) {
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
    Device* d = s->device;
    delete s;
    if (--d->streams == 0 && d->closed) delete d;
}

OniStatus StartStream(Stream* s, std::string* error) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Dead(s->device)) {
        *error = "the device is disconnected";
        return ONI_STATUS_ERROR;
    }
    if (!s->started) {
        s->started = true;
        s->lastRead = StreamFrame(s);  // the first frame comes at the next tick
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
            s->mode = m;
            return ONI_STATUS_OK;
        }
    }
    return ONI_STATUS_NOT_SUPPORTED;
}

bool IsDepth(const Stream* s) { return s->type == ONI_SENSOR_DEPTH; }

OniStatus WaitForAny(Stream* const* streams, int count, int* index, int timeoutMs) {
    const auto deadline =
        timeoutMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(g_mutex);
    bool advanced = false;
    for (;;) {
        auto wake = deadline;
        for (int i = 0; i < count; ++i) {
            Stream* s = streams[i];
            if (!s || !Live(s) || !s->started || Dead(s->device)) continue;
            const int64_t frame = StreamFrame(s);
            if (frame > s->lastRead) {
                *index = i;
                return ONI_STATUS_OK;
            }
            if (!g_freeRunning) {
                const auto next = g_origin + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>((frame + 1) / StreamRate(s)));
                wake = std::min(wake, next);
            }
        }
        // Free-running, a wait with nothing left to read makes the next frame.
        if (g_freeRunning && !advanced) {
            ++g_freeFrame;
            advanced = true;
            continue;
        }
        // Stopped or dead streams: look again now and then, as the device may
        // be unplugged meanwhile.
        wake = std::min(wake, Clock::now() + std::chrono::milliseconds(20));
        if (Clock::now() >= deadline) return ONI_STATUS_TIME_OUT;
        lock.unlock();
        std::this_thread::sleep_until(std::min(wake, deadline));
        lock.lock();
    }
}

Frame* ReadFrame(Stream* s, std::string* error) {
    RenderKey key{};
    size_t keep = 4;
    OniVideoMode mode{};
    int64_t number = 0;
    {
        std::unique_lock<std::mutex> lock(g_mutex);
        for (;;) {
            if (!Live(s) || !s->started) {
                *error = "the stream is not started";
                return nullptr;
            }
            if (Dead(s->device)) {
                *error = "the device is disconnected";
                return nullptr;
            }
            number = StreamFrame(s);
            if (number > s->lastRead) break;
            if (g_freeRunning) {
                ++g_freeFrame;
                continue;
            }
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            lock.lock();
        }
        s->lastRead = number;
        mode = s->mode;
        const Settings& settings = s->device->settings;
        key.scene = settings.scene;
        key.noise = settings.noise;
        key.registered = s->device->registration;
        key.width = mode.resolutionX;
        key.height = mode.resolutionY;
        key.number = settings.loop > 0 ? number % settings.loop : number;
        if (settings.loop > 0) keep = size_t(settings.loop) * 2;
    }
    auto* f = new Frame;
    f->references = 1;
    f->source = new std::shared_ptr<const vtu_synth::Frame>(Render(key, keep));
    const vtu_synth::Frame& pixels = **f->source;
    OniFrame& o = f->frame;
    std::memset(&o, 0, sizeof o);
    const bool depth = IsDepth(s);
    const int bytes = depth ? 2 : 3;
    o.data = depth ? static_cast<void*>(const_cast<uint16_t*>(pixels.depth.data()))
                   : static_cast<void*>(const_cast<uint8_t*>(pixels.color.data()));
    o.dataSize = mode.resolutionX * mode.resolutionY * bytes;
    o.sensorType = depth ? ONI_SENSOR_DEPTH : ONI_SENSOR_COLOR;
    o.timestamp = uint64_t(std::llround(double(number) * 1e6 / StreamRate(s)));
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
    if (--f->references > 0) return;
    g_frames.erase(f);
    delete f->source;
    delete f;
}

bool IsLive(const Device* d) {
    std::lock_guard<std::mutex> lock(g_mutex);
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
    std::lock_guard<std::mutex> lock(g_mutex);
    out->initialized = g_initialized;
    out->devicesOpen = int32_t(g_devices.size());
    out->streamsLive = int32_t(g_streams.size());
    out->framesLive = int32_t(g_frames.size());
    out->deviceListsLive = g_lists;
    out->opensRefused = g_refused;
    out->framesRead = g_read;
    out->badHandles = g_bad;
    out->deviceFrame = g_clockRunning ? DeviceFrame(settings) : -1;
}

}  // namespace standin
