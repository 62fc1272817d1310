// Loading the vantu library and the fault runtime the way a host does: by
// full path, from a folder beside this test executable, resolving the
// exports by name.
#ifndef VANTU_TESTS_HOST_LIBRARY_H
#define VANTU_TESTS_HOST_LIBRARY_H

#include <string>

#include "fault_control.h"
#include "vantu.h"

namespace host {

// The six exports, as a host declares them for itself.
struct VantuApi {
    VtuCreateInstanceFn createInstance = nullptr;
    VtuDestroyInstanceFn destroyInstance = nullptr;
    VtuSetLogHookFn setLogHook = nullptr;
    VtuHasRSSDKFn hasRSSDK = nullptr;
    VtuCheckEnvFn checkEnv = nullptr;
    VtuResetCheckStateFn resetCheckState = nullptr;
};

// The fault runtime's control functions (fault_control.h).
struct FaultApi {
    VtuFaultConfigureFn configure = nullptr;
    VtuFaultReadCountersFn readCounters = nullptr;
    VtuFaultFirstViolationFn firstViolation = nullptr;
};

// Loads "<folder of this executable>/<folder>/<library file>" and resolves
// all six exports. False, with a reason in `error`, when any is missing.
bool LoadVantu(const std::string& folder, VantuApi* api, std::string* error);

// The same, handing back the module for CloseModule.
void* OpenVantu(const std::string& folder, VantuApi* api, std::string* error);

// Loads "<folder of this executable>/<folder>/<file>"; null, with a reason.
void* OpenStagedModule(const std::string& folder, const char* file, std::string* error);
// The exported symbol `name` of `module`, or null.
void* ModuleSymbol(void* module, const char* name);
// Gives back one reference taken by the functions above.
void CloseModule(void* module);
// Whether that file is loaded in this process now (by anyone), found
// without taking a reference.
bool StagedModuleLoaded(const std::string& folder, const char* file);

// Loads the runtime module staged in `folder` by the same full path the
// library uses, so that both share one instance, and resolves its controls.
bool LoadFaultRuntime(const std::string& folder, FaultApi* api, std::string* error);

}  // namespace host

#endif  // VANTU_TESTS_HOST_LIBRARY_H
