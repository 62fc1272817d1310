// A runtime module's entry point of another type than the contract's: it
// must not compile.
#include "vantu_sdk_runtime.h"

VTU_SDK_RUNTIME_EXPORT VtuSdkRuntime* VTU_CALL VtuSdkRuntimeEntry(void) { return nullptr; }
