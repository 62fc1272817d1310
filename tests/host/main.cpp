// The host test program. One run is one scenario: a folder to load the
// library from, whether the process's log hook goes in before the tests, and
// the tests that belong there. The log hook and the probe answers last as
// long as the process, so tests that need them fresh get a process of their
// own.
//
//   vantu_host_tests --scenario=<name> [gtest flags]
#include <cstdio>
#include <cstring>
#include <string>

#include "host_support.h"

namespace {

struct Scenario {
    const char* name;
    const char* folder;
    bool installHook;
    const char* tests;
};

const Scenario kScenarios[] = {
    // The hook's own life cycle: nothing installs one before the test does.
    {"log-hook", VANTU_HOST_BARE_FOLDER, false, "LogHookInstall.*"},
    // The library alone: the SDK is absent.
    {"no-runtime", VANTU_HOST_BARE_FOLDER, true, "NoRuntime.*:FixedAnswers.*"},
    // The library with the fault runtime beside it.
    {"fault", VANTU_HOST_FAULT_FOLDER, true,
     "FixedAnswers.*:Lifecycle.*:*SessionSetup.*:*FrameStep.*:Probes.*:Concurrent.*"},
    // The fault runtime, in a process where no probe has succeeded yet.
    {"fault-fresh-probes", VANTU_HOST_FAULT_FOLDER, true, "FreshProbes.*"},
};

int Usage() {
    std::fprintf(stderr, "usage: vantu_host_tests --scenario=<name> [gtest flags]; scenarios:");
    for (const Scenario& s : kScenarios) std::fprintf(stderr, " %s", s.name);
    std::fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const Scenario* scenario = nullptr;
    const char kFlag[] = "--scenario=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) != 0) return Usage();
        for (const Scenario& s : kScenarios) {
            if (std::strcmp(argv[i] + sizeof kFlag - 1, s.name) == 0) scenario = &s;
        }
    }
    if (!scenario) return Usage();

    host::Context& context = host::Host();
    context.scenario = scenario->name;
    std::string error;
    if (!host::LoadVantu(scenario->folder, &context.vantu, &error)) {
        std::fprintf(stderr, "cannot load the library: %s\n", error.c_str());
        return 1;
    }
    if (std::strcmp(scenario->folder, VANTU_HOST_FAULT_FOLDER) == 0) {
        if (!host::LoadFaultRuntime(scenario->folder, &context.fault, &error)) {
            std::fprintf(stderr, "cannot load the fault runtime: %s\n", error.c_str());
            return 1;
        }
        context.hasFault = true;
    }
    if (scenario->installHook) context.vantu.setLogHook(&host::DispatchLogLine);

    // A filter given on the command line replaces the scenario's own list.
    if (::testing::GTEST_FLAG(filter) == "*") ::testing::GTEST_FLAG(filter) = scenario->tests;
    return RUN_ALL_TESTS();
}
