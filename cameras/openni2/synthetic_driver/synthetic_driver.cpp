// The synthetic OpenNI2 driver: depth cameras that show the synthetic scenes
// (scene.h), for OpenNI2 itself to load from its drivers folder, so that the
// OpenNI2 camera and OpenNI2's recorder are tested through the real OpenNI2
// with no camera. What a device does is in its URI (device_options.h).
//
// The driver lists one device when OpenNI2 starts: VANTU_SYNTH_DEVICE's URI
// ("none": no device), or vantu-synth://standing. Any other synthetic URI
// opens too (OpenNI2 tries it with the drivers when it is not listed).
// Each device's streams run a thread each, delivering frames on the frame
// clock of its URI; a device with the unplug option is disconnected from
// OpenNI2 (and delivers nothing) between the two frame numbers, and
// connected again after; a thread of the driver's watches the clocks.
//
// Time stamps are the host's steady clock in microseconds.
#define XN_NEW(type, arg) new type(arg)
// ONI_EXPORT_DRIVER at the end of the file creates and deletes the driver through these two
// macros, so both must be defined before it expands.
#define XN_DELETE(p) delete (p)
#include <Driver/OniDriverAPI.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_options.h"
#include "scene.h"

namespace {

using Clock = std::chrono::steady_clock;
using vtu_synth::DeviceOptions;

constexpr float kHorizontalFov = 1.0225f;  // radians: 58.6 degrees, as common sensors have
constexpr float kVerticalFov = 0.7959f;    // 45.6 degrees

uint64_t Microseconds(Clock::time_point at) {
    // Counts from the steady clock's own epoch, so a stamp can be compared only with other
    // readings of that clock, not with the time of day.
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count());
}

// The frame clock of one URI: frame n is due at start + n / fps; started
// when its streams first start, kept for the process.
struct Timeline {
    // Until this is true, start holds no meaningful time; FrameNumber checks it first.
    bool started = false;
    Clock::time_point start;
    bool connected = true;  // as OpenNI2 was last told
};

// The clocks of every URI, and their lock. Never destroyed: OpenNI2 may
// keep the driver's threads running until the process ends.
std::mutex& g_timelineMutex = *new std::mutex;
// The key is the whole URI text, so two URIs that differ in a single option have separate clocks,
// while opening the same URI again carries on with the clock it had.
std::map<std::string, Timeline>& g_timelines = *new std::map<std::string, Timeline>;  // guarded by g_timelineMutex

Clock::time_point FrameTime(const Timeline& timeline, int fps, uint32_t number) {
    // Multiplies before dividing, and reckons each frame from the start, so rounding never adds
    // up: at 30 fps frame 1 is due at 33333 microseconds and frame 100 at 3333333. The 64-bit
    // product keeps large frame numbers from overflowing.
    return timeline.start + std::chrono::microseconds(int64_t(number) * 1000000 / fps);
}

// The number of the newest frame due at `now`, and 0 for a clock not started. Both this and
// FrameTime round down, so at the very microsecond a frame is due this can still give the one
// before: 33333 * 30 / 1000000 is 0, not 1. Stream::Run allows for that.
uint32_t FrameNumber(const Timeline& timeline, int fps, Clock::time_point now) {
    if (!timeline.started || now < timeline.start) return 0;
    return uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(now - timeline.start).count() * fps /
                    1000000);
}

bool InGap(const DeviceOptions& options, uint32_t number) {
    // The window includes its first frame and excludes its last: with unplug=90-150, frames 90 to
    // 149 are missing and 150 is there again.
    return options.unplug && number >= options.unplugAt && number < options.backAt;
}

OniDeviceInfo InfoFor(const std::string& uri) {
    OniDeviceInfo info{};
    // The record starts zeroed and each copy stops one byte short of its field, so the strings
    // stay terminated; a longer URI is cut to fit.
    std::strncpy(info.uri, uri.c_str(), sizeof info.uri - 1);
    std::strncpy(info.vendor, "vantu", sizeof info.vendor - 1);
    std::strncpy(info.name, "synthetic depth camera", sizeof info.name - 1);
    info.usbVendorId = 0xfff0;
    info.usbProductId = 0x0001;
    return info;
}

// Declared ahead because Stream keeps a reference to its device; the Stream methods that use
// Device are defined after it.
class Device;

// One sensor's stream, with a thread of its own between start and stop. The thread runs Run, which
// takes its frame times and pictures from the Device, so the device must outlive its streams.
// mutex_ guards running_ and mode_, which OpenNI2's calls and the thread share.
class Stream final : public oni::driver::StreamBase {
public:
    Stream(Device& device, OniSensorType type, OniVideoMode mode) : device_(device), type_(type), mode_(mode) {}
    // The thread uses this object's members, and destroying a joinable std::thread ends the
    // process, so it has to be joined first.
    ~Stream() override { stop(); }

    OniStatus start() override;
    void stop() override {
        {
            // The flag changes under the lock so that Run cannot test it, miss the notification
            // and then sleep on until its next frame. The lock is let go before the join, since
            // Run needs it to wake up and return.
            std::lock_guard<std::mutex> lock(mutex_);
            running_ = false;
        }
        wake_.notify_all();
        // A frame being made is finished and delivered before this returns. A stream that was
        // never started has no thread to join, so stopping it does nothing.
        if (thread_.joinable()) thread_.join();
    }

    OniStatus setProperty(int id, const void* data, int size) override;
    OniStatus getProperty(int id, void* data, int* size) override;
    // Keep this list in step with getProperty, which answers these same properties; the value
    // limits exist for depth alone.
    OniBool isPropertySupported(int id) override {
        return id == ONI_STREAM_PROPERTY_VIDEO_MODE || id == ONI_STREAM_PROPERTY_CROPPING ||
               id == ONI_STREAM_PROPERTY_STRIDE || id == ONI_STREAM_PROPERTY_MIRRORING ||
               id == ONI_STREAM_PROPERTY_HORIZONTAL_FOV || id == ONI_STREAM_PROPERTY_VERTICAL_FOV ||
               ((id == ONI_STREAM_PROPERTY_MAX_VALUE || id == ONI_STREAM_PROPERTY_MIN_VALUE) &&
                type_ == ONI_SENSOR_DEPTH);
    }
    int getRequiredFrameSize() override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Must agree with the byte count Run copies into a frame, for Run does not check the
        // buffer's size: 640x480 needs 614400 bytes for depth and 921600 for colour.
        return mode_.resolutionX * mode_.resolutionY * BytesPerPixel();
    }

private:
    int BytesPerPixel() const { return type_ == ONI_SENSOR_DEPTH ? 2 : 3; }
    void Run();

    Device& device_;
    const OniSensorType type_;
    OniVideoMode mode_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;  // guarded by mutex_
    std::thread thread_;
};

// An opened device: the modes and sensors its options ask for, the registration switch, and the
// picture its streams share. The frame clock is not kept here but in g_timelines, so it goes on
// when the device is closed and opened again.
class Device final : public oni::driver::DeviceBase {
public:
    Device(std::string uri, const DeviceOptions& options) : uri_(std::move(uri)), options_(options) {
        const int sizes[2][2] = {{640, 480}, {320, 240}};
        // A size given in the URI replaces both default sizes; width 0 can only mean that none was
        // given, since the parser accepts nothing below 16.
        const int count = options.width ? 1 : 2;
        for (int s = 0; s < count; ++s) {
            const int w = options.width ? options.width : sizes[s][0];
            const int h = options.width ? options.height : sizes[s][1];
            depthModes_.push_back({options.unservable ? ONI_PIXEL_FORMAT_SHIFT_9_2 : ONI_PIXEL_FORMAT_DEPTH_1_MM, w,
                                   h, options.fps});
            colourModes_.push_back(
                {options.unservable ? ONI_PIXEL_FORMAT_YUV422 : ONI_PIXEL_FORMAT_RGB888, w, h, options.fps});
        }
        // The sensor records point into the mode vectors, so they are made only after the last
        // push_back; a vector that grew later would leave those pointers dangling.
        if (options.depth) sensors_.push_back({ONI_SENSOR_DEPTH, int(depthModes_.size()), depthModes_.data()});
        if (options.colour) sensors_.push_back({ONI_SENSOR_COLOR, int(colourModes_.size()), colourModes_.data()});
    }

    OniStatus getSensorInfoList(OniSensorInfo** infos, int* count) override {
        *infos = sensors_.data();
        *count = int(sensors_.size());
        return ONI_STATUS_OK;
    }

    // A new stream begins in the first mode, 640x480 unless the URI gives a size. Null tells the
    // caller that the URI leaves this sensor out. The stream belongs to the caller until
    // destroyStream deletes it.
    oni::driver::StreamBase* createStream(OniSensorType type) override {
        if (type == ONI_SENSOR_DEPTH && options_.depth) return new Stream(*this, type, depthModes_[0]);
        if (type == ONI_SENSOR_COLOR && options_.colour) return new Stream(*this, type, colourModes_[0]);
        return nullptr;
    }
    void destroyStream(oni::driver::StreamBase* stream) override { delete stream; }

    OniStatus setProperty(int id, const void* data, int size) override {
        if (id != ONI_DEVICE_PROPERTY_IMAGE_REGISTRATION) return ONI_STATUS_NOT_SUPPORTED;
        if (size != int(sizeof(int))) return ONI_STATUS_BAD_PARAMETER;
        const int mode = *static_cast<const int*>(data);
        if (!isImageRegistrationModeSupported(OniImageRegistrationMode(mode))) return ONI_STATUS_NOT_SUPPORTED;
        // Takes effect with the next frame rendered, even on running streams, because Render reads
        // the switch each time.
        registered_ = mode == ONI_IMAGE_REGISTRATION_DEPTH_TO_COLOR;
        return ONI_STATUS_OK;
    }
    OniStatus getProperty(int id, void* data, int* size) override {
        if (id != ONI_DEVICE_PROPERTY_IMAGE_REGISTRATION) return ONI_STATUS_NOT_SUPPORTED;
        if (*size != int(sizeof(int))) return ONI_STATUS_BAD_PARAMETER;
        *static_cast<int*>(data) = registered_ ? ONI_IMAGE_REGISTRATION_DEPTH_TO_COLOR : ONI_IMAGE_REGISTRATION_OFF;
        return ONI_STATUS_OK;
    }
    OniBool isPropertySupported(int id) override { return id == ONI_DEVICE_PROPERTY_IMAGE_REGISTRATION; }
    OniBool isImageRegistrationModeSupported(OniImageRegistrationMode mode) override {
        // Switching registration off is accepted even from a device that cannot register.
        return mode == ONI_IMAGE_REGISTRATION_OFF ||
               (mode == ONI_IMAGE_REGISTRATION_DEPTH_TO_COLOR && options_.registration);
    }

    bool Offers(OniSensorType type, const OniVideoMode& mode) const {
        // All four fields must match, so a known size at another frame rate is refused.
        for (const OniVideoMode& m : type == ONI_SENSOR_DEPTH ? depthModes_ : colourModes_) {
            if (m.pixelFormat == mode.pixelFormat && m.resolutionX == mode.resolutionX &&
                m.resolutionY == mode.resolutionY && m.fps == mode.fps) {
                return true;
            }
        }
        return false;
    }

    const std::string& uri() const { return uri_; }
    const DeviceOptions& options() const { return options_; }

    // Starts the URI's frame clock if it is not running yet; its start.
    Timeline StartClock() {
        // The two streams' threads may get here together; under the lock the first sets the start
        // and the second finds it set, so both count frames from the same moment.
        std::lock_guard<std::mutex> lock(g_timelineMutex);
        Timeline& timeline = g_timelines[uri_];
        if (!timeline.started) {
            timeline.started = true;
            timeline.start = Clock::now();
        }
        // Returns a copy, which stays good without the lock because start is not changed once it
        // is set.
        return timeline;
    }

    // The scene's frame `number` as this device shows it: rendered once for
    // both streams.
    std::shared_ptr<const vtu_synth::Frame> Render(uint32_t number, int width, int height) {
        // Held while rendering, so when both streams want the same frame the second waits and then
        // takes the first one's picture.
        std::lock_guard<std::mutex> lock(renderMutex_);
        // Read once, so that the picture and the key it is stored under agree even if the switch
        // changes meanwhile.
        const bool registered = registered_;
        // Only one picture is kept. Streams of the same size share it, but streams of different
        // sizes replace each other's, and each frame is then rendered for both.
        if (!rendered_ || renderedNumber_ != number || renderedRegistered_ != registered ||
            rendered_->width != width || rendered_->height != height) {
            auto frame = std::make_shared<vtu_synth::Frame>();
            vtu_synth::Render(options_.scene, number, options_.noise, registered, width, height, *frame);
            // Stored only after Render has succeeded, so an exception leaves the old picture with
            // its matching key. A stream still copying the old picture keeps it alive through its
            // own shared_ptr.
            rendered_ = std::move(frame);
            renderedNumber_ = number;
            renderedRegistered_ = registered;
        }
        return rendered_;
    }

private:
    const std::string uri_;
    const DeviceOptions options_;
    std::vector<OniVideoMode> depthModes_, colourModes_;
    std::vector<OniSensorInfo> sensors_;
    // Atomic because setProperty writes it while the stream threads read it in Render, with no
    // lock in common.
    std::atomic<bool> registered_{false};
    std::mutex renderMutex_;
    std::shared_ptr<const vtu_synth::Frame> rendered_;  // guarded by renderMutex_
    uint32_t renderedNumber_ = 0;
    bool renderedRegistered_ = false;
};

OniStatus Stream::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Starting a running stream changes nothing; assigning over a thread still joinable would end
    // the process.
    if (running_) return ONI_STATUS_OK;
    running_ = true;
    try {
        thread_ = std::thread(&Stream::Run, this);
    } catch (...) {
        // Put back so that the stream does not pass for running and a later start can try again.
        running_ = false;
        return ONI_STATUS_ERROR;
    }
    return ONI_STATUS_OK;
}

OniStatus Stream::setProperty(int id, const void* data, int size) {
    if (id == ONI_STREAM_PROPERTY_VIDEO_MODE) {
        if (size != int(sizeof(OniVideoMode))) return ONI_STATUS_BAD_PARAMETER;
        const OniVideoMode& mode = *static_cast<const OniVideoMode*>(data);
        if (!device_.Offers(type_, mode)) return ONI_STATUS_NOT_SUPPORTED;
        std::lock_guard<std::mutex> lock(mutex_);
        // Run copies the mode once when it starts, so a change under way would leave the reported
        // mode and frame size at odds with the frames delivered.
        if (running_) return ONI_STATUS_OUT_OF_FLOW;
        mode_ = mode;
        return ONI_STATUS_OK;
    }
    if (id == ONI_STREAM_PROPERTY_CROPPING) {
        if (size != int(sizeof(OniCropping))) return ONI_STATUS_BAD_PARAMETER;
        // Cropping cannot be done, but asking for it to be off succeeds, as that is how things
        // already are; mirroring below is treated the same way.
        return static_cast<const OniCropping*>(data)->enabled ? ONI_STATUS_NOT_SUPPORTED : ONI_STATUS_OK;
    }
    if (id == ONI_STREAM_PROPERTY_MIRRORING) {
        if (size != int(sizeof(OniBool))) return ONI_STATUS_BAD_PARAMETER;
        return *static_cast<const OniBool*>(data) ? ONI_STATUS_NOT_SUPPORTED : ONI_STATUS_OK;
    }
    return ONI_STATUS_NOT_SUPPORTED;
}

OniStatus Stream::getProperty(int id, void* data, int* size) {
    // Copies a value out only when the caller's buffer has exactly its size, and leaves the buffer
    // alone otherwise.
    auto put = [&](const void* value, int bytes) {
        if (*size != bytes) return ONI_STATUS_BAD_PARAMETER;
        std::memcpy(data, value, size_t(bytes));
        return ONI_STATUS_OK;
    };
    switch (id) {
        case ONI_STREAM_PROPERTY_VIDEO_MODE: {
            std::lock_guard<std::mutex> lock(mutex_);
            return put(&mode_, sizeof mode_);
        }
        case ONI_STREAM_PROPERTY_CROPPING: {
            const OniCropping none{};
            return put(&none, sizeof none);
        }
        case ONI_STREAM_PROPERTY_STRIDE: {
            std::lock_guard<std::mutex> lock(mutex_);
            // Rows are packed without padding, as Run delivers them: 640 pixels make 1280 bytes of
            // depth or 1920 of colour.
            const int stride = mode_.resolutionX * BytesPerPixel();
            return put(&stride, sizeof stride);
        }
        case ONI_STREAM_PROPERTY_MIRRORING: {
            const OniBool off = FALSE;
            return put(&off, sizeof off);
        }
        case ONI_STREAM_PROPERTY_HORIZONTAL_FOV: return put(&kHorizontalFov, sizeof kHorizontalFov);
        case ONI_STREAM_PROPERTY_VERTICAL_FOV: return put(&kVerticalFov, sizeof kVerticalFov);
        case ONI_STREAM_PROPERTY_MAX_VALUE:
        case ONI_STREAM_PROPERTY_MIN_VALUE: {
            if (type_ != ONI_SENSOR_DEPTH) return ONI_STATUS_NOT_SUPPORTED;
            const int value = id == ONI_STREAM_PROPERTY_MAX_VALUE ? 10000 : 0;
            return put(&value, sizeof value);
        }
        default: return ONI_STATUS_NOT_SUPPORTED;
    }
}

// The stream's thread: sleeps until the next frame is due, has the device render it, copies it
// into a frame from OpenNI2 and hands that over, until stop clears running_.
void Stream::Run() {
    const DeviceOptions& options = device_.options();
    const Timeline timeline = device_.StartClock();
    OniVideoMode mode;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        mode = mode_;
    }
    // Begins with the first frame still to come. The first stream of a URI starts at frame 1; one
    // started a second later at 30 fps joins at frame 31, in step with the other.
    uint32_t number = FrameNumber(timeline, options.fps, Clock::now()) + 1;
    for (;;) {
        const Clock::time_point due = FrameTime(timeline, options.fps, number);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Sleeps until the due time but wakes at once for stop; the predicate also sends a
            // spurious wake-up back to sleep.
            if (wake_.wait_until(lock, due, [this] { return !running_; })) return;
        }
        // Numbers go on counting through the unplug window: with unplug=90-150 the last frame
        // before it is 89 and the next one delivered is 150.
        if (!InGap(options, number)) {
            // An exception leaving a thread's function would end the whole process, so it is
            // caught here and the loop goes on.
            try {
                auto scene = device_.Render(number, mode.resolutionX, mode.resolutionY);
                OniFrame* frame = getServices().acquireFrame();
                if (frame) {
                    const int bytes = BytesPerPixel();
                    const size_t size = size_t(mode.resolutionX) * size_t(mode.resolutionY) * size_t(bytes);
                    if (type_ == ONI_SENSOR_DEPTH) {
                        std::memcpy(frame->data, scene->depth.data(), size);
                    } else {
                        std::memcpy(frame->data, scene->color.data(), size);
                        // The stamp fills 64 pixels, and a size may be as narrow as 16, so
                        // narrower pictures go without. It is written after the copy, which would
                        // otherwise overwrite it, and into OpenNI2's buffer, so the shared picture
                        // stays unmarked.
                        if (options.stamp && mode.resolutionX >= 64) {
                            vtu_synth::WriteStamp(Microseconds(due), static_cast<uint8_t*>(frame->data));
                        }
                    }
                    frame->dataSize = int(size);
                    frame->sensorType = type_;
                    // Stamped with the time the frame was due, not the time it was finished, so
                    // depth and colour frames of one number carry equal stamps however long each
                    // took.
                    frame->timestamp = Microseconds(due);
                    frame->frameIndex = int(number);
                    frame->width = mode.resolutionX;
                    frame->height = mode.resolutionY;
                    frame->videoMode = mode;
                    frame->croppingEnabled = FALSE;
                    frame->cropOriginX = 0;
                    frame->cropOriginY = 0;
                    frame->stride = mode.resolutionX * bytes;
                    raiseNewFrame(frame);
                    // Gives back the reference that acquireFrame gave this thread; without it the
                    // frame would never return to OpenNI2.
                    getServices().releaseFrame(frame);
                }
            } catch (...) {
                // Without memory for the scene, the frame is skipped.
            }
        }
        // The next frame due from now: a late thread skips frames rather than
        // delivering old ones.
        const uint32_t now = FrameNumber(timeline, options.fps, Clock::now());
        // If the clock reads 14 when frame 10 is done, 15 comes next and 11 to 14 are dropped. If
        // it reads 10 or, through rounding, 9, the next is 11, so the same frame is not delivered
        // twice.
        number = now >= number ? now + 1 : number + 1;
    }
}

// What OpenNI2 talks to: it announces devices, opens them by URI and runs the watcher thread.
// mutex_ guards stopping_ and known_, while the clocks have g_timelineMutex; no code here holds
// both at once, and a change should keep it so.
class Driver final : public oni::driver::DriverBase {
public:
    explicit Driver(OniDriverServices* services) : DriverBase(services) {}

    OniStatus initialize(oni::driver::DeviceConnectedCallback connected,
                         oni::driver::DeviceDisconnectedCallback disconnected,
                         oni::driver::DeviceStateChangedCallback changed, void* cookie) override {
        // The base class stores the callbacks, so this comes before Connect, which announces a
        // device through them.
        DriverBase::initialize(connected, disconnected, changed, cookie);
        const char* listed = std::getenv("VANTU_SYNTH_DEVICE");
        // A variable set to nothing counts as unset.
        const std::string uri = listed && *listed ? listed : "vantu-synth://standing";
        if (uri != "none") {
            DeviceOptions options;
            std::string error;
            if (vtu_synth::ParseDeviceUri(uri, &options, &error)) {
                Connect(uri, options);
            } else {
                // A URI that cannot be read is logged but does not fail the start: no device is
                // listed, and others can still be opened by their URI.
                getServices().errorLoggerAppend("VANTU_SYNTH_DEVICE: %s", error.c_str());
            }
        }
        try {
            // Started last, when the callbacks are stored and the listed device is known.
            watcher_ = std::thread(&Driver::Watch, this);
        } catch (...) {
            return ONI_STATUS_ERROR;
        }
        return ONI_STATUS_OK;
    }

    oni::driver::DeviceBase* deviceOpen(const char* uri, const char*) override {
        DeviceOptions options;
        std::string error;
        // The null test comes first because a std::string cannot be made from a null pointer. A
        // device inside its unplug window cannot be opened.
        if (!uri || !vtu_synth::ParseDeviceUri(uri, &options, &error) || !Connected(uri, options)) return nullptr;
        try {
            return new Device(uri, options);
        } catch (...) {
            return nullptr;
        }
    }

    void deviceClose(oni::driver::DeviceBase* device) override { delete device; }

    // Accepts a synthetic URI that is not listed. Connect then announces it and adds it to known_,
    // without which Watch would not follow its unplug window.
    OniStatus tryDevice(const char* uri) override {
        DeviceOptions options;
        std::string error;
        if (!uri || !vtu_synth::ParseDeviceUri(uri, &options, &error)) return ONI_STATUS_ERROR;
        if (!Connected(uri, options)) return ONI_STATUS_NO_DEVICE;
        Connect(uri, options);
        return ONI_STATUS_OK;
    }

    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // The thread uses the driver's members and callbacks, so it has to end before the driver
        // is deleted; if initialize failed to start it, there is nothing to join.
        if (watcher_.joinable()) watcher_.join();
    }

private:
    // Whether the URI's device is plugged in now.
    static bool Connected(const std::string& uri, const DeviceOptions& options) {
        std::lock_guard<std::mutex> lock(g_timelineMutex);
        const auto found = g_timelines.find(uri);
        // A URI without a clock entry counts as plugged in.
        if (found == g_timelines.end()) return true;
        return !InGap(options, FrameNumber(found->second, options.fps, Clock::now()));
    }

    void Connect(const std::string& uri, const DeviceOptions& options) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before the announcement, and with the lock released by then, so a call back
            // into the driver during deviceConnected finds the device known and the lock free.
            known_[uri] = options;
        }
        const OniDeviceInfo info = InfoFor(uri);
        deviceConnected(&info);
    }

    // Tells OpenNI2 when a device with the unplug option goes and comes back
    // (without holding the driver's lock: OpenNI2 may call back).
    void Watch() {
        for (;;) {
            std::map<std::string, DeviceOptions> known;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Doubles as the polling interval and the way out: it waits 5 ms, less than the
                // 8.3 ms a frame lasts at 120 fps, and returns at once when shutdown sets
                // stopping_.
                if (wake_.wait_for(lock, std::chrono::milliseconds(5), [this] { return stopping_; })) return;
                // Works on a copy, so that mutex_ is free while the clocks are read and OpenNI2 is
                // told.
                known = known_;
            }
            for (const auto& entry : known) {
                const DeviceOptions& options = entry.second;
                if (!options.unplug) continue;
                bool change = false, connected = true;
                {
                    std::lock_guard<std::mutex> clocks(g_timelineMutex);
                    Timeline& timeline = g_timelines[entry.first];
                    // Until a stream has started there are no frames to count, so the window
                    // cannot have begun.
                    if (!timeline.started) continue;
                    connected = !InGap(options, FrameNumber(timeline, options.fps, Clock::now()));
                    // Only a difference from what OpenNI2 was last told counts, so each passing
                    // into or out of the window is reported once, not every 5 ms. At 30 fps,
                    // unplug=90-150 gives a disconnection about 3 s after the start and a
                    // connection about 5 s after it.
                    change = connected != timeline.connected;
                    timeline.connected = connected;
                }
                if (!change) continue;
                const OniDeviceInfo info = InfoFor(entry.first);
                if (connected) {
                    deviceConnected(&info);
                } else {
                    deviceDisconnected(&info);
                }
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;                        // guarded by mutex_
    std::map<std::string, DeviceOptions> known_;   // guarded by mutex_
    std::thread watcher_;
};

}  // namespace

// Defines the C functions through which OpenNI2 creates this driver and calls it once the library
// is loaded.
ONI_EXPORT_DRIVER(Driver)
