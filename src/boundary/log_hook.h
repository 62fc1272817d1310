// The process-wide log hook and the one way the library writes a log line.
#ifndef VANTU_BOUNDARY_LOG_HOOK_H
#define VANTU_BOUNDARY_LOG_HOOK_H

#include <atomic>

#include "vantu.h"

// Null until the host installs a hook; set at most once. Read by every worker
// without a lock, hence atomic.
extern std::atomic<LogHook> g_pfnLogHook;

namespace vtu {

// Passes `line` to the installed hook; without a hook the line is lost.
void WriteLog(const vtu_char16* line);

}  // namespace vtu

#endif  // VANTU_BOUNDARY_LOG_HOOK_H
