#include "standin_support.h"

namespace openni2 {

void StandinTest::SetUp() {
    for (const char* name : {"VANTU_SYNTH_DEVICE", "VANTU_STANDIN_CLOCK", "VANTU_STANDIN_LOOP", "VANTU_OPENNI2_DEVICE",
                             "OPENNI2_REDIST", "OPENNI2_REDIST64"}) {
        cleared_.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    }
    sample::SampleTest::SetUp();
}

void StandinTest::TearDown() {
    sample::SampleTest::TearDown();
    cleared_.clear();
}

HMODULE LoadStandin(const std::string& folder) {
    const std::string path = folder + "OpenNI2.dll";
    std::wstring wide(path.size(), L'\0');
    // UTF-16 never needs more units than UTF-8 has bytes, so the buffer is large enough; the
    // resize trims it to the units written.
    wide.resize(size_t(MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), &wide[0], int(wide.size()))));
    return LoadLibraryW(wide.c_str());
}

VtuStandinCounts Counts(const std::string& folder) {
    VtuStandinCounts counts{};
    HMODULE dll = LoadStandin(folder);
    auto read = dll ? reinterpret_cast<VtuStandinCountsFn>(
                          reinterpret_cast<void*>(GetProcAddress(dll, VTU_STANDIN_COUNTS_NAME)))
                    : nullptr;
    if (!read) {
        ADD_FAILURE() << "no stand-in counts in " << folder << "OpenNI2.dll";
    } else {
        read(&counts);
    }
    // Drops only the reference taken above, so a DLL the module also holds stays loaded.
    if (dll) FreeLibrary(dll);
    return counts;
}

VtuStandinCounts ExpectAllGivenBack(const std::string& folder, int badHandles) {
    const VtuStandinCounts counts = Counts(folder);
    EXPECT_EQ(counts.framesLive, 0);
    EXPECT_EQ(counts.streamsLive, 0);
    EXPECT_EQ(counts.devicesOpen, 0);
    EXPECT_EQ(counts.deviceListsLive, 0);
    EXPECT_EQ(counts.badHandles, badHandles);
    return counts;
}

std::string Letters(const std::vector<Event>& events) {
    std::string letters;
    for (const Event& e : events) {
        letters += e.code == EVENT_FRAME ? 'F' : e.code == EVENT_NO_IMAGE ? 'N' : e.code == EVENT_CAMERA_ERROR ? 'E' : '?';
    }
    return letters;
}

}  // namespace openni2
