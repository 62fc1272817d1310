/*
 * Reads the settings afresh for each session, builds the frame source they call for and hands it
 * to a new Session; noexcept lets nothing escape, so any exception ends as null instead.
 */
#include "open_session.h"

#include <memory>

#include "playback.h"
#include "scene.h"
#include "sdk_objects.h"
#include "settings.h"

namespace vsim {

PXCSession* OpenSession() noexcept {
    try {
        const Settings settings = ReadSettings();
        std::shared_ptr<FrameSource> source;
        if (!settings.playbackFolder.empty()) {
            source = PlaybackSource::Open(settings.playbackFolder);
            if (!source) return nullptr;
        } else {
            source = std::make_shared<SceneSource>(settings.width, settings.height);
        }
        return new Session(settings, std::move(source));
    } catch (...) {
        return nullptr;
    }
}

}  // namespace vsim
