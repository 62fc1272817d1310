// Internal to the library: how PXCSession::CreateInstance finds its runtime,
// and the one install point through which unit tests put a fake SDK in place.
#ifndef VANTU_SDK_RUNTIME_LOADER_H
#define VANTU_SDK_RUNTIME_LOADER_H

#include "vantu_sdk_runtime.h"

namespace vtu {
namespace sdk {

typedef PXCSession* (*SessionFactory)();

// While a factory is installed, PXCSession::CreateInstance calls it instead of
// the runtime module; null goes back to the module. Not exported.
void InstallSessionFactoryForTesting(SessionFactory factory);

}  // namespace sdk
}  // namespace vtu

#endif  // VANTU_SDK_RUNTIME_LOADER_H
