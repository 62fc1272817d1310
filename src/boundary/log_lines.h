// The complete set of lines the library ever logs, exactly as the host sees
// them.
#ifndef VANTU_BOUNDARY_LOG_LINES_H
#define VANTU_BOUNDARY_LOG_LINES_H

#include "vantu.h"

namespace vtu {
namespace log_lines {

constexpr const vtu_char16* kCreateInstanceFailed = VTU_TEXT("PXCSession::CreateInstance failed");
constexpr const vtu_char16* kCreateSenseManagerFailed =
    VTU_TEXT("PXCSession::CreateSenseManager failed");
constexpr const vtu_char16* kEnable3DSegFailed = VTU_TEXT("PXCSession::Enable3DSeg failed");
constexpr const vtu_char16* kInitFailed = VTU_TEXT("PXCSession::Init failed");
constexpr const vtu_char16* kNoSessionOrSink = VTU_TEXT("!m_pPXCSenseManager || !m_pCallback");

}  // namespace log_lines
}  // namespace vtu

#endif  // VANTU_BOUNDARY_LOG_LINES_H
