// The OpenNI2 camera's messages to whoever runs it, on standard error, each
// line starting "vantu openni2: " (the simulator's report, sim/report.h).
#ifndef VANTU_OPENNI2_CAMERA_REPORT_H
#define VANTU_OPENNI2_CAMERA_REPORT_H

#include <string>

#include "report.h"

namespace vtu_oni {

constexpr const char* kCameraName = "vantu openni2";

inline void Say(const std::string& message) { vsim::Report(message, kCameraName); }
inline void SayOnce(const std::string& message) { vsim::ReportOnce(message, kCameraName); }

}  // namespace vtu_oni

#endif  // VANTU_OPENNI2_CAMERA_REPORT_H
