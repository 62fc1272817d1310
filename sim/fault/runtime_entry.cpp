// The fault camera's runtime entry point. Each new session reads the script
// of the moment from VANTU_FAULT_SCRIPT and the simulator's settings; a
// script with a mistake is reported on standard error, once, and the camera
// then works without faults.
#include <memory>
#include <string>

#include "fault_objects.h"
#include "open_session.h"
#include "report.h"
#include "script.h"
#include "settings.h"
#include "vantu_sdk_runtime.h"

namespace {

constexpr const char* kName = "vantu fault camera";
constexpr const char* kScriptVariable = "VANTU_FAULT_SCRIPT";

std::shared_ptr<const vfault::Plan> CurrentPlan() {
    std::string text;
    if (!vsim::ReadEnvironment(kScriptVariable, &text)) return std::make_shared<vfault::Plan>();
    vfault::Plan plan;
    vfault::ScriptError error;
    if (!vfault::ParseScript(text, &plan, &error)) {
        vsim::ReportOnce(std::string(kScriptVariable) + ", " + vfault::DescribeError(text, error) +
                             "\nthe script is ignored: the camera works without faults",
                         kName);
        return std::make_shared<vfault::Plan>();
    }
    if (!plan.frameRules.empty() || plan.failSession || plan.failSenseManager || plan.failEnable ||
        plan.failInit) {
        std::string shown;
        for (char c : text) {
            const unsigned char u = static_cast<unsigned char>(c);
            shown.push_back(c == '\n' ? ';' : (u < 0x20 || u >= 0x7F) ? ' ' : c);
        }
        vsim::ReportOnce("following " + std::string(kScriptVariable) + "=\"" + shown + "\"", kName);
    }
    return std::make_shared<vfault::Plan>(std::move(plan));
}

PXCSession* VTU_CALL CreateSession() {
    try {
        std::shared_ptr<const vfault::Plan> plan = CurrentPlan();
        if (plan->failSession) return nullptr;
        return vfault::WrapSession(vsim::OpenSession(), std::move(plan));
    } catch (...) {
        return nullptr;
    }
}

const VtuSdkRuntime kRuntime = {VTU_SDK_RUNTIME_ABI_VERSION, &CreateSession};

}  // namespace

VTU_SDK_RUNTIME_EXPORT const VtuSdkRuntime* VTU_CALL VtuSdkRuntimeEntry() { return &kRuntime; }
