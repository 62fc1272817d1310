// What the OpenNI2 camera's Windows tests share. Each test executable runs in
// a staged folder with the library, the OpenNI2 camera module as the SDK
// runtime and, unless the folder is meant to lack it, the stand-in
// OpenNI2.dll beside them; the stand-in serves the synthetic scenes
// (cameras/openni2/synthetic/standin/settings.h has its settings).
#ifndef VANTU_TESTS_OPENNI2_STANDIN_SUPPORT_H
#define VANTU_TESTS_OPENNI2_STANDIN_SUPPORT_H

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "sample_support.h"
#include "scene.h"
#include "standin_control.h"

namespace openni2 {

using sample::Event;
using sample::RunningCamera;
using sample::ScopedEnv;

// The sample tests' fixture, with the stand-in's settings, the module's and
// OpenNI2's installer variables unset for the test.
class StandinTest : public sample::SampleTest {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

// Loads the OpenNI2.dll in `folder` (UTF-8, ending in a separator) by full
// path: the module's instance when it is the module's folder. Null when it
// cannot.
HMODULE LoadStandin(const std::string& folder);

// The stand-in's counts, from the OpenNI2.dll in `folder` (the module's
// instance: loaded by the same full path). Fails the test when it has none.
VtuStandinCounts Counts(const std::string& folder);

// Expects the stand-in in `folder` to have been given back every frame,
// stream, device and device list it handed out, and to have been passed
// `badHandles` handles that were not live; returns its counts.
VtuStandinCounts ExpectAllGivenBack(const std::string& folder, int badHandles = 0);

// The events as letters: F frame, N no image, E camera error.
std::string Letters(const std::vector<Event>& events);

}  // namespace openni2

#endif  // VANTU_TESTS_OPENNI2_STANDIN_SUPPORT_H
