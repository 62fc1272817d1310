// The host test program: one scenario per run (see scenario.h).
//
//   vantu_host_tests --scenario=<name> [gtest flags]
#include "host_support.h"
#include "scenario.h"

int main(int argc, char** argv) {
    const std::vector<host::Scenario> scenarios = {
        // The hook's own life cycle: nothing installs one before the test does.
        {"log-hook", VANTU_HOST_BARE_FOLDER, false, nullptr, "LogHookInstall.*"},
        // The library alone: the SDK is absent.
        {"no-runtime", VANTU_HOST_BARE_FOLDER, false, &host::DispatchLogLine, "NoRuntime.*:FixedAnswers.*"},
        // The library with the fault runtime beside it.
        {"fault", VANTU_HOST_FAULT_FOLDER, true, &host::DispatchLogLine,
         "FixedAnswers.*:Lifecycle.*:*SessionSetup.*:*FrameStep.*:Probes.*:Concurrent.*"},
        // The fault runtime, in a process where no probe has succeeded yet.
        {"fault-fresh-probes", VANTU_HOST_FAULT_FOLDER, true, &host::DispatchLogLine, "FreshProbes.*"},
    };
    return host::RunScenario(argc, argv, "vantu_host_tests", scenarios);
}
