// The stress test program. One run is one scenario: the folder it loads the
// library from (beside the simulated camera or the fault runtime), whether
// the stress log hook goes in first, and the tests that belong there. The
// log hook and the probe answers last as long as the process, so the test
// that races hook installs gets a process of its own.
//
//   vantu_stress_tests --scenario=<name> [gtest flags]
#include <cstdio>
#include <cstring>
#include <string>

#include "stress_support.h"

namespace {

struct Scenario {
    const char* name;
    const char* folder;
    bool hasFault;
    bool installHook;
    const char* tests;
};

const Scenario kScenarios[] = {
    {"storm-sim", VANTU_STRESS_SIM_FOLDER, false, true, "StormOnSimulator.*"},
    {"storm-fault", VANTU_STRESS_FAULT_FOLDER, true, true, "StormOnFaultRuntime.*"},
    // No hook before the test: its threads race to install one.
    {"many-cameras", VANTU_STRESS_SIM_FOLDER, false, false, "ManyCameras.*"},
    {"slow-host", VANTU_STRESS_FAULT_FOLDER, true, true, "SlowHost.*"},
};

int Usage() {
    std::fprintf(stderr, "usage: vantu_stress_tests --scenario=<name> [gtest flags]; scenarios:");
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
    if (scenario->hasFault) {
        if (!host::LoadFaultRuntime(scenario->folder, &context.fault, &error)) {
            std::fprintf(stderr, "cannot load the fault runtime: %s\n", error.c_str());
            return 1;
        }
        context.hasFault = true;
    }
    if (scenario->installHook) context.vantu.setLogHook(&stress::log_hook::Hook);
    std::printf("[  stress  ] scenario %s under %s, heavy counts divided by %d\n", scenario->name,
                stress::CurrentLoad().runner.c_str(), stress::CurrentLoad().divisor);

    if (::testing::GTEST_FLAG(filter) == "*") ::testing::GTEST_FLAG(filter) = scenario->tests;
    return RUN_ALL_TESTS();
}
