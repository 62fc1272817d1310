// The simulated camera's runtime entry point. Each new session takes the
// settings of the moment; with a playback folder that offers no usable file,
// there is no camera and no session.
#include <memory>
#include <new>

#include "playback.h"
#include "vantu_sdk_runtime.h"
#include "scene.h"
#include "sdk_objects.h"
#include "settings.h"

namespace {

PXCSession* VTU_CALL CreateSession() {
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

const VtuSdkRuntime kRuntime = {VTU_SDK_RUNTIME_ABI_VERSION, &CreateSession};

}  // namespace

VTU_SDK_RUNTIME_EXPORT const VtuSdkRuntime* VTU_CALL VtuSdkRuntimeEntry() { return &kRuntime; }
