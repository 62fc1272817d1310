// The OpenNI2 camera module on Windows where no OpenNI2.dll is beside it: it
// takes OpenNI2 only from there or from the folder OpenNI2's installer
// records for the module's own architecture (OPENNI2_REDIST for 32-bit,
// OPENNI2_REDIST64 for 64-bit), and without one the library reports the SDK
// missing. The folder "redist" beside this executable holds a stand-in
// OpenNI2.dll for the installer's variable to name. One process per test: the
// module looks for OpenNI2 once.
#include <string>

#include "standin_support.h"

namespace openni2 {
namespace {

using OpenNI2Missing = StandinTest;
using sample::ExeFolder;

#if defined(_WIN64)
const char kOwnVariable[] = "OPENNI2_REDIST64";
const char kOtherVariable[] = "OPENNI2_REDIST";
#else
const char kOwnVariable[] = "OPENNI2_REDIST";
const char kOtherVariable[] = "OPENNI2_REDIST64";
#endif

// What a host sees without OpenNI2: the probes say no, a started camera
// reports EVENT_CAMERA_ERROR with the library's line for a missing sense
// manager, and the sample host shows the module's message, naming the
// installer's variable it looked at and what it found there (`found`).
void ExpectOpenNI2Missing(const std::string& work, const std::string& found) {
    EXPECT_EQ(sample::Vantu().hasRSSDK(), 0);
    EXPECT_EQ(sample::Vantu().checkEnv(), 0);
    {
        RunningCamera camera;
        ASSERT_TRUE(camera.sink().WaitFor(1));
        camera.Stop();
        EXPECT_EQ(Letters(camera.sink().Events()), "E");
    }
    const std::vector<std::string> lines = sample::LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "PXCSession::CreateSenseManager failed");
    const sample::Outcome run = sample::RunProgram(sample::Demo(), {"--frames", "2", "--out", work + "out"}, work);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("frames received: 0"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("OpenNI2 is not installed: no OpenNI2.dll in "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(found), std::string::npos) << run.err;
}

const std::string kNotSet = std::string(kOwnVariable) + " names (it is not set)";

TEST_F(OpenNI2Missing, NothingBesideTheModuleAndNoInstallerVariable) { ExpectOpenNI2Missing(WorkFolder(), kNotSet); }

TEST_F(OpenNI2Missing, TheOtherArchitecturesInstallerFolderIsNotUsed) {
    ScopedEnv other(kOtherVariable, (ExeFolder() + "redist\\").c_str());
    ExpectOpenNI2Missing(WorkFolder(), kNotSet);
}

TEST_F(OpenNI2Missing, AnInstallerFolderThatIsNotAFullPathIsNotUsed) {
    // "redist" names the stand-in's folder from the working folder, but a
    // relative path would depend on whatever folder the host runs in.
    ASSERT_TRUE(SetCurrentDirectoryA(ExeFolder().c_str()));
    ScopedEnv own(kOwnVariable, "redist");
    ExpectOpenNI2Missing(WorkFolder(), std::string(kOwnVariable) + "=\"redist\" is not a full path");
}

// With `variable` naming `folder` beside this executable (ending in
// `ending`), the module takes the stand-in from there.
void ExpectOpenNI2From(const char* variable, const std::string& folder, const char* ending) {
    ScopedEnv own(variable, (ExeFolder() + folder + ending).c_str());
    EXPECT_EQ(sample::Vantu().hasRSSDK(), 1);
    std::vector<Event> frames;
    {
        RunningCamera camera;
        frames = camera.Frames(2);
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].info.width, 640);
    EXPECT_GE(ExpectAllGivenBack(ExeFolder() + folder + "\\").framesRead, 2);
}

// OpenNI2's installer records the folder with a closing backslash; a user
// setting it by hand may leave it out.
TEST_F(OpenNI2Missing, TheInstallerFolderOfItsOwnArchitectureIsUsed) {
    ExpectOpenNI2From(kOwnVariable, "redist", "\\");
}
TEST_F(OpenNI2Missing, TheInstallerFolderIsUsedWithoutAClosingSeparator) {
    ExpectOpenNI2From(kOwnVariable, "redist", "");
}

// As an installed OpenNI2.dll finds the runtime DLLs installed with it: the
// folder "redist_dependent" holds a stand-in that does not load without the
// DLL beside it.
TEST_F(OpenNI2Missing, OpenNI2TakesTheDLLsItNeedsFromItsOwnFolder) {
    ExpectOpenNI2From(kOwnVariable, "redist_dependent", "\\");
}

}  // namespace
}  // namespace openni2
