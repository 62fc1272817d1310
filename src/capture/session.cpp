// Bringing the SDK session up and down, on the worker thread.
#include <cstring>

#include "../boundary/events.h"
#include "../boundary/log_hook.h"
#include "../boundary/log_lines.h"
#include "camera.h"

namespace {

// The record that enables 3D segmentation: 608 zero bytes and the module's
// identifier as the first entry of its list of module identifiers.
PXCModuleDesc Seg3DModuleDesc() {
    PXCModuleDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.moduleIds[0] = pxc::kSeg3DId;
    return desc;
}

}  // namespace

bool Vantu::InitSession() {
    if (m_pPXCSenseManager) return true;
    if (!m_pCallback) return false;

    // A failed stage: the sink hears first, then the objects go, then the
    // log line.
    auto fail = [this](const vtu_char16* line) {
        vtu::RaiseEvent(m_pCallback, this, EVENT_CAMERA_ERROR);
        CloseSession();
        vtu::WriteLog(line);
        return false;
    };

    m_pSession = PXCSession::CreateInstance();
    if (!m_pSession) return fail(vtu::log_lines::kCreateInstanceFailed);

    PXCSenseManager* senseManager = nullptr;
    m_pSession->CreateSenseManager(nullptr, pxc::kSenseManagerId, 0, &senseManager);
    m_pPXCSenseManager = senseManager;
    if (!m_pPXCSenseManager) return fail(vtu::log_lines::kCreateSenseManagerFailed);

    const PXCModuleDesc desc = Seg3DModuleDesc();
    if (m_pPXCSenseManager->EnableModule(pxc::kSeg3DId, &desc) < 0) {
        return fail(vtu::log_lines::kEnable3DSegFailed);
    }
    if (m_pPXCSenseManager->Init(nullptr) < 0) return fail(vtu::log_lines::kInitFailed);
    return true;
}

bool Vantu::CloseSession() {
    // The sense manager always goes before the session that made it.
    if (m_pPXCSenseManager) {
        m_pPXCSenseManager->Close();
        m_pPXCSenseManager->Release();
        m_pPXCSenseManager = nullptr;
    }
    if (m_pSession) {
        m_pSession->Release();
        m_pSession = nullptr;
    }
    return true;
}
