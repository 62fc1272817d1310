// VTU_SetLogHook and WriteLog: the first non-null hook installed wins for the
// rest of the process.
#include "log_hook.h"

std::atomic<LogHook> g_pfnLogHook{nullptr};

namespace vtu {

void WriteLog(const vtu_char16* line) {
    const LogHook hook = g_pfnLogHook.load(std::memory_order_acquire);
    if (!hook) return;
    try {
        hook(line);
    } catch (...) {
        // A failing hook is not noticed; nothing unwinds into the worker.
    }
}

}  // namespace vtu

extern "C" VTU_API void VTU_CALL VTU_SetLogHook(LogHook hook) {
    if (!hook) return;
    LogHook unset = nullptr;
    // Only the unset -> set transition exists; a later install is ignored.
    g_pfnLogHook.compare_exchange_strong(unset, hook, std::memory_order_acq_rel);
}
