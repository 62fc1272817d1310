// Running one scenario of a host-level test program per process: the folder
// the library is loaded from, the log hook installed before the tests (if
// any), and the tests that belong there. The log hook and the probe answers
// last as long as the process, so scenarios that need them fresh get a
// process of their own.
#ifndef VANTU_TESTS_HOST_SCENARIO_H
#define VANTU_TESTS_HOST_SCENARIO_H

#include <functional>
#include <vector>

#include "vantu.h"

namespace host {

struct Scenario {
    const char* name;
    const char* folder;  // beside this executable
    bool hasFault;       // the folder holds the fault runtime: resolve its controls
    LogHook hook;        // installed before the tests; null for none
    const char* tests;   // Google Test filter
};

// Parses "--scenario=<name> [gtest flags]", loads that scenario's folder into
// Host(), installs its hook, calls `announce` (when given) and runs its tests
// (a --gtest_filter on the command line replaces the scenario's own). Returns
// the exit code: RUN_ALL_TESTS's, 1 when loading fails, 2 on bad usage.
int RunScenario(int argc, char** argv, const char* program, const std::vector<Scenario>& scenarios,
                const std::function<void(const Scenario&)>& announce = nullptr);

}  // namespace host

#endif  // VANTU_TESTS_HOST_SCENARIO_H
