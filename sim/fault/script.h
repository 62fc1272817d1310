// The fault camera's script: which setup stage fails, and what happens to
// which frame step. docs/testing-without-a-camera.md is its manual.
//
//   script   = rule { (";" | newline) rule }      empty rules are allowed
//   rule     = "fail" ("session" | "sense_manager" | "enable" | "init")
//            | "fail" "wait" [when]               EVENT_CAMERA_ERROR
//            | "no" ("module" | "image") [when]   EVENT_NO_IMAGE
//            | "refuse" "access" [when]           EVENT_NO_IMAGE
//            | "delay" N"ms" [when]               a slow camera, N 1..60000
//   when     = "at" N | "every" N | "from" N      no "when": every step
//   N        = 1..2147483647 in decimal digits; "#" starts a comment
//
// N"ms" is one word, with no blank between the number and its unit
// ("delay 250ms"); words are separated by blanks.
//
// Frame steps are the sense manager's AcquireFrame calls, counted from 1 in
// each session, so the same script gives the same events in every run.
#ifndef VANTU_FAULT_SCRIPT_H
#define VANTU_FAULT_SCRIPT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vfault {

// Scripts longer than this many bytes are refused; one of exactly this
// length is read.
constexpr size_t kMaxScriptLength = 4096;
constexpr int32_t kMaxDelayMs = 60000;

// The steps a frame rule covers.
struct When {
    enum class Kind { kAlways, kAt, kEvery, kFrom };
    Kind kind = Kind::kAlways;
    int64_t n = 0;
    bool Covers(int64_t step) const;
};

struct FrameRule {
    enum class Fault { kFailWait, kNoModule, kNoImage, kRefuseAccess, kDelay };
    Fault fault = Fault::kFailWait;
    When when;
    int32_t delayMs = 0;  // kDelay
};

// What one frame step does. Rules covering the same step all apply; their
// delays add up.
struct StepFaults {
    int64_t delayMs = 0;
    bool failWait = false;
    bool noModule = false;
    bool noImage = false;
    bool refuseAccess = false;
};

struct Plan {
    bool failSession = false;
    bool failSenseManager = false;
    bool failEnable = false;
    bool failInit = false;
    std::vector<FrameRule> frameRules;

    StepFaults At(int64_t step) const;
};

// Where a script went wrong: line and column from 1, in bytes.
struct ScriptError {
    size_t line = 0;
    size_t column = 0;
    std::string message;
};

// Parses `text`: true with the plan, or false with the first mistake.
bool ParseScript(const std::string& text, Plan* plan, ScriptError* error);

// The mistake for a person: "line L, column C: message", then the script's
// line and a caret under the column (non-printable bytes shown as '?').
std::string DescribeError(const std::string& text, const ScriptError& error);

}  // namespace vfault

#endif  // VANTU_FAULT_SCRIPT_H
