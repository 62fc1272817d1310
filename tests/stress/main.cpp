// The stress test program: one scenario per run (see tests/host/scenario.h),
// beside the simulated camera or the fault runtime. The test that races hook
// installs gets a process with no hook installed first.
//
//   vantu_stress_tests --scenario=<name> [gtest flags]
#include <cstdio>

#include "scenario.h"
#include "stress_support.h"

int main(int argc, char** argv) {
    const LogHook hook = &stress::log_hook::Hook;
    const std::vector<host::Scenario> scenarios = {
        {"storm-sim", VANTU_STRESS_SIM_FOLDER, false, hook, "StormOnSimulator.*"},
        {"storm-fault", VANTU_STRESS_FAULT_FOLDER, true, hook, "StormOnFaultRuntime.*"},
        {"many-cameras", VANTU_STRESS_SIM_FOLDER, false, nullptr, "ManyCameras.*"},
        {"slow-host", VANTU_STRESS_FAULT_FOLDER, true, hook, "SlowHost.*"},
    };
    return host::RunScenario(argc, argv, "vantu_stress_tests", scenarios, [](const host::Scenario& s) {
        std::printf("[  stress  ] scenario %s under %s, heavy counts divided by %d\n", s.name,
                    stress::CurrentLoad().runner.c_str(), stress::CurrentLoad().divisor);
    });
}
