// The simulated camera's runtime entry point. Each new session takes the
// settings of the moment; with a playback folder that offers no usable file,
// there is no camera and no session.
#include <memory>
#include <new>

#include "playback.h"
#include "runtime_abi.h"
#include "scene.h"
#include "sdk_objects.h"
#include "settings.h"

namespace {

PXCSession* CreateSession() {
    try {
        const vsim::Settings settings = vsim::ReadSettings();
        std::shared_ptr<vsim::FrameSource> source;
        if (!settings.playbackFolder.empty()) {
            source = vsim::PlaybackSource::Open(settings.playbackFolder);
            if (!source) return nullptr;
        } else {
            source = std::make_shared<vsim::SceneSource>(settings.width, settings.height);
        }
        return new vsim::Session(settings, std::move(source));
    } catch (...) {
        return nullptr;
    }
}

const VtuSdkRuntime kRuntime = {vtu::sdk::kRuntimeAbiVersion, &CreateSession};

}  // namespace

VTU_SDK_RUNTIME_EXPORT const VtuSdkRuntime* VtuSdkRuntimeEntry() { return &kRuntime; }
