#include "settings.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

namespace standin {
namespace {

// The variable's value from the process environment itself (not the C
// runtime's copy, which a test's SetEnvironmentVariable does not reach).
bool Read(const char* name, std::string* value) {
    char buffer[512];
    const DWORD length = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    if (length == 0 || length >= sizeof buffer) return false;
    value->assign(buffer, length);
    return true;
}

void Complain(const char* name, const std::string& value, const char* expected) {
    static std::mutex mutex;
    static std::set<std::string> told;
    std::lock_guard<std::mutex> lock(mutex);
    if (!told.insert(std::string(name) + "=" + value).second) return;
    std::fprintf(stderr, "vantu OpenNI2 stand-in: %s=\"%s\" is not %s; taking the default\n", name,
                 value.c_str(), expected);
}

bool ParseInt(const std::string& text, int64_t* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || value < 0) return false;
    *out = value;
    return true;
}

const vtu_synth::SceneId kScenes[] = {
    vtu_synth::SceneId::Standing,    vtu_synth::SceneId::ArmsOut,      vtu_synth::SceneId::NearWall,
    vtu_synth::SceneId::FeetOnFloor, vtu_synth::SceneId::ObjectBeside, vtu_synth::SceneId::TwoPeople,
    vtu_synth::SceneId::WalkInOut,   vtu_synth::SceneId::EmptyRoom,
};

}  // namespace

Settings ReadSettings() {
    Settings s;
    std::string text;
    if (Read("VANTU_SYNTH_SCENE", &text)) {
        bool found = false;
        for (vtu_synth::SceneId id : kScenes) {
            if (text == vtu_synth::Name(id)) {
                s.scene = id;
                found = true;
            }
        }
        if (!found) Complain("VANTU_SYNTH_SCENE", text, "the name of a scene");
    }
    int64_t number = 0;
    if (Read("VANTU_SYNTH_NOISE", &text)) {
        if (ParseInt(text, &number) && number <= vtu_synth::kMaxNoise) {
            s.noise = int(number);
        } else {
            Complain("VANTU_SYNTH_NOISE", text, "a noise level from 0 to 3");
        }
    }
    if (Read("VANTU_SYNTH_SENSORS", &text)) {
        if (text == "depth,color" || text == "color,depth") {
        } else if (text == "depth") {
            s.color = false;
        } else if (text == "color") {
            s.depth = false;
        } else if (text == "none") {
            s.depth = s.color = false;
        } else {
            Complain("VANTU_SYNTH_SENSORS", text, "depth,color, depth, color or none");
        }
    }
    if (Read("VANTU_SYNTH_REGISTER", &text)) {
        if (text == "yes" || text == "no") {
            s.registers = text == "yes";
        } else {
            Complain("VANTU_SYNTH_REGISTER", text, "yes or no");
        }
    }
    if (Read("VANTU_SYNTH_UNPLUG", &text)) {
        const size_t dash = text.find('-');
        int64_t from = 0, to = -1;
        if (dash != std::string::npos && ParseInt(text.substr(0, dash), &from) &&
            (dash + 1 == text.size() || (ParseInt(text.substr(dash + 1), &to) && to > from))) {
            s.unplugs = true;
            s.unplugAt = from;
            s.replugAt = to;
        } else {
            Complain("VANTU_SYNTH_UNPLUG", text, "N-M (frames, M above N) or N-");
        }
    }
    if (Read("VANTU_SYNTH_FPS", &text)) {
        if (ParseInt(text, &number) && number <= 1000) {
            s.fps = double(number);
        } else {
            Complain("VANTU_SYNTH_FPS", text, "a rate from 0 to 1000");
        }
    }
    if (Read("VANTU_SYNTH_LOOP", &text)) {
        if (ParseInt(text, &number) && number > 0 && number <= 64) {
            s.loop = int(number);
        } else {
            Complain("VANTU_SYNTH_LOOP", text, "a frame count from 1 to 64");
        }
    }
    return s;
}

}  // namespace standin
