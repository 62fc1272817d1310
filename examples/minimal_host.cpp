// The smallest host: linked to the library (vantu.lib, libvantu.dll.a or
// -lvantu), it starts one camera, keeps the last frame for a few seconds and
// says what it got. Run it beside the library and an SDK runtime module.
//   minimal_host [seconds]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "vantu.h"

class Sink final : public IEventCallback {
public:
    void OnEvent(IVantu*, int32_t code, int64_t param1, int64_t param2) override {
        if (code != EVENT_FRAME) {  // EVENT_NO_IMAGE, EVENT_CAMERA_ERROR: both params 0
            ++errors;
            return;
        }
        auto* info = reinterpret_cast<const FrameInfo*>(static_cast<intptr_t>(param1));
        auto* mask = reinterpret_cast<const VtuMask*>(static_cast<intptr_t>(param2));
        // Valid only during this call: copy what you keep. Never call Stop
        // here, and let no exception escape.
        picture.assign(info->pixels, info->pixels + info->size);
        foreground.assign(mask->begin(), mask->end());
        width = info->width;
        height = info->height;
        ++frames;
    }

    // Written on the worker; read once Stop has returned.
    std::vector<unsigned char> picture, foreground;
    int32_t width = 0, height = 0;
    std::atomic<int> frames{0}, errors{0};
};

// Fixed UTF-16 lines, on worker threads; these are plain ASCII.
static void VTU_CALL Log(const vtu_char16* line) {
    std::string text;
    for (; *line; ++line) text.push_back(*line < 0x80 ? static_cast<char>(*line) : '?');
    std::fprintf(stderr, "vantu: %s\n", text.c_str());
}

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    VTU_SetLogHook(&Log);  // once per process, before any camera starts

    Sink sink;
    IVantu* camera = VTU_CreateInstance(&sink);
    if (!camera || !camera->Start()) return 1;  // frames arrive on the worker, every 100 ms
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    camera->Stop();  // waits for the worker: no event after this
    VTU_DestroyInstance(camera);  // never `delete camera`: it does not compile

    size_t foreground = 0;
    for (unsigned char value : sink.foreground) foreground += value >= 128;
    std::printf("%d frames, %d errors; last frame %dx%d, %lu of %lu pixels foreground\n",
                sink.frames.load(), sink.errors.load(), static_cast<int>(sink.width),
                static_cast<int>(sink.height), static_cast<unsigned long>(foreground),
                static_cast<unsigned long>(sink.foreground.size()));
    return sink.frames > 0 ? 0 : 1;
}
