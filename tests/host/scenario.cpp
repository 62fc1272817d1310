/*
 * Turns one command-line choice into a fully prepared process and then hands it to Google Test.
 * The shared Host() context is filled before any test runs, library first, then fault controls if
 * wanted, then the hook. Any failure on the way returns early, so no test sees a half-filled
 * context.
 */
#include "scenario.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "host_support.h"

namespace host {
namespace {

int Usage(const char* program, const std::vector<Scenario>& scenarios) {
    std::fprintf(stderr, "usage: %s --scenario=<name> [gtest flags]; scenarios:", program);
    for (const Scenario& s : scenarios) std::fprintf(stderr, " %s", s.name);
    std::fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int RunScenario(int argc, char** argv, const char* program, const std::vector<Scenario>& scenarios,
                const std::function<void(const Scenario&)>& announce) {
    ::testing::InitGoogleTest(&argc, argv);
    const Scenario* scenario = nullptr;
    const char kFlag[] = "--scenario=";
    for (int i = 1; i < argc; ++i) {
        // Google Test has already removed the flags it recognises, so any other leftover argument
        // is an error. The length 11 leaves out the terminating null: "--scenario=fault" compares
        // "fault" below.
        if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) != 0) return Usage(program, scenarios);
        for (const Scenario& s : scenarios) {
            if (std::strcmp(argv[i] + sizeof kFlag - 1, s.name) == 0) scenario = &s;
        }
    }
    if (!scenario) return Usage(program, scenarios);

    Context& context = Host();
    context.scenario = scenario->name;
    std::string error;
    if (!LoadVantu(scenario->folder, &context.vantu, &error)) {
        std::fprintf(stderr, "cannot load the library: %s\n", error.c_str());
        return 1;
    }
    if (scenario->hasFault) {
        if (!LoadFaultRuntime(scenario->folder, &context.fault, &error)) {
            std::fprintf(stderr, "cannot load the fault runtime: %s\n", error.c_str());
            return 1;
        }
        context.hasFault = true;
    }
    if (scenario->hook) context.vantu.setLogHook(scenario->hook);
    if (announce) announce(*scenario);

    // "*" is the default filter, so an explicit --gtest_filter=* is replaced too.
    if (::testing::GTEST_FLAG(filter) == "*") ::testing::GTEST_FLAG(filter) = scenario->tests;
    return RUN_ALL_TESTS();
}

}  // namespace host
