// The OpenNI2 camera given what it cannot use: each case a clear message on
// standard error naming what is wrong, the contract's failure answers (the
// setup fails with its event and line; the sample host says why), and no
// crash, hang or leak (the asan tier runs these too).
#include <fstream>
#include <string>
#include <vector>

#include "openni2_support.h"

namespace openni2 {
namespace {

using OpenNI2BadInput = OpenNI2Test;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The sample host from `folder` (beside this executable's folder; empty:
// this one) for a second, its output in `work`.
sample::Outcome RunDemo(const std::string& folder, const std::string& work) {
    const std::string program =
        folder.empty() ? sample::Demo() : sample::ExeFolder() + "../" + folder + "/vantu_demo";
    return sample::RunProgram(program, {"--seconds", "1", "--out", work}, work);
}

struct BadCase {
    const char* what;
    const char* device;  // VANTU_OPENNI2_DEVICE; "@name" a file the test writes into its folder
    const char* listed;  // VANTU_SYNTH_DEVICE, or null
    const char* message;  // on standard error
};

TEST_F(OpenNI2BadInput, EachFailsTheSetupWithAMessageNamingWhatIsWrong) {
    const std::string good = ReadFile(Recording("standing"));
    ASSERT_GT(good.size(), 2000000u);
    std::string badMagic = good;
    badMagic.replace(0, 8, "NOTONI!!");
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"cut-in-header.oni", good.substr(0, 600)},
        {"bad-magic.oni", badMagic},
        {"empty.oni", ""},
    };
    for (const auto& f : files) sample::WriteBytes(WorkFolder() + f.name, f.bytes);

    const BadCase cases[] = {
        {"no device", nullptr, "none", "no device: OpenNI2 lists none"},
        {"a URI no driver opens", "vantu-synth://no-such-scene", nullptr, "no device: cannot open"},
        {"a missing recording", "/no/such/folder/recording.oni", nullptr, "there is no recording"},
        {"a recording cut in its header", "@cut-in-header.oni", nullptr, "cannot play the recording"},
        {"a file that is no recording", "@bad-magic.oni", nullptr, "cannot play the recording"},
        {"an empty file", "@empty.oni", nullptr, "cannot play the recording"},
        {"a device with depth only", "vantu-synth://standing?sensors=depth", nullptr,
         "offers no colour stream (depth only)"},
        {"a device with colour only", "vantu-synth://standing?sensors=colour", nullptr,
         "offers no depth stream (colour only)"},
        {"a device of modes it cannot serve", "vantu-synth://standing?modes=unservable", nullptr,
         "offers no depth mode the camera can serve"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string device =
            c.device && c.device[0] == '@' ? WorkFolder() + (c.device + 1) : std::string(c.device ? c.device : "");
        ScopedEnv setting("VANTU_OPENNI2_DEVICE", c.device ? device.c_str() : nullptr);
        ScopedEnv listed("VANTU_SYNTH_DEVICE", c.listed);
        {
            sample::ClearLogLines();
            RunningCamera camera;
            ASSERT_TRUE(camera.sink().WaitFor(1));
            camera.Stop();
            const std::vector<Event> events = camera.sink().Events();
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].code, EVENT_CAMERA_ERROR);
            const std::vector<std::string> lines = sample::LogLines();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0], "PXCSession::Init failed");
        }
        const sample::Outcome run = RunDemo("", WorkFolder());
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("vantu openni2: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("with the OpenNI2 camera: no device, or one it cannot use"), std::string::npos)
            << run.err;
    }
}

TEST_F(OpenNI2BadInput, WithoutAUsableOpenNI2TheProbesAnswerFalseAndTheHostIsToldWhy) {
    const struct {
        const char* what;
        const char* folder;
        const char* message;
    } cases[] = {
        {"not installed", "no_openni2", "OpenNI2 is not installed: no libvantu-test-no-such-openni2.so.0"},
        {"lacking functions", "incomplete_openni2", "is not a usable OpenNI2 library: it has no function oniShutdown"},
        {"without drivers", "openni2_without_drivers", "OpenNI2 cannot be used: it would not initialise"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const sample::Outcome run = RunDemo(c.folder, WorkFolder());
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("VTU_HasRSSDK: no"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("VTU_CheckEnv: no"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("PXCSession::CreateSenseManager failed"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find("with the OpenNI2 camera: OpenNI2 not installed or not usable"), std::string::npos)
            << run.err;
    }
}

TEST_F(OpenNI2BadInput, ARecordingCutShortNeitherCrashesNorHangs) {
    // OpenNI2 refuses some of these and plays others as far as they go (and
    // then from the start again); whichever it does, the steps go on and
    // Stop returns. (Damage inside the frames is not tried: Debian's .oni
    // driver reads past its buffers on some, which no caller can guard.)
    const std::string good = ReadFile(Recording("standing"));
    ASSERT_FALSE(good.empty());
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"cut-in-half.oni", good.substr(0, good.size() / 2)},
        {"cut-to-a-tenth.oni", good.substr(0, good.size() / 10)},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = WorkFolder() + f.name;
        sample::WriteBytes(path, f.bytes);
        ScopedEnv setting("VANTU_OPENNI2_DEVICE", path.c_str());
        RunningCamera camera;
        ASSERT_TRUE(camera.sink().WaitFor(1));
        // Refused, the setup's one error; played, more steps after it.
        if (camera.sink().Events()[0].code == EVENT_FRAME) {
            EXPECT_TRUE(camera.sink().WaitFor(5));
        }
        camera.Stop();
    }
}

}  // namespace
}  // namespace openni2
