// The camera object's life cycle, its fixed answers and the worker loop.
#include "camera.h"

namespace {
constexpr DWORD kFramePeriodMs = 100;
}

Vantu::Vantu(IEventCallback* sink)
    : m_pCallback(sink),
      m_hStopEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_hThread(nullptr),
      m_nThreadId(0),
      m_pPXCSenseManager(nullptr),
      m_pSession(nullptr) {}

Vantu::~Vantu() {
    if (m_hThread) JoinWorker();
    if (m_hStopEvent) CloseHandle(m_hStopEvent);
}

void Vantu::Destroy() { delete this; }

void Vantu::JoinWorker() {
    SetEvent(m_hStopEvent);
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    SetThread(nullptr, 0);
}

// m_hThread is written under the lock that IsRunning reads it under, so that
// IsRunning may be asked from another thread while Start or Stop runs.
void Vantu::SetThread(HANDLE thread, uint32_t threadId) {
    Lock();
    m_hThread = thread;
    m_nThreadId = threadId;
    Unlock();
}

int32_t Vantu::Start() {
    if (IsRunning()) Stop();
    ResetEvent(m_hStopEvent);
    unsigned threadId = 0;
    HANDLE thread =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Vantu::ThreadProc, this, 0, &threadId));
    // A failed start keeps the old identifier, as the field is only cleared by
    // a stop.
    SetThread(thread, thread ? threadId : m_nThreadId);
    return thread ? 1 : 0;
}

bool Vantu::IsRunning() {
    Lock();
    const bool running = m_hThread != nullptr;
    Unlock();
    return running;
}

void Vantu::Stop() {
    if (!m_hThread) return;
    JoinWorker();
}

int32_t Vantu::GetKind() { return kFrameKind; }

void Vantu::GetValue(int32_t* out) {
    if (out) *out = 0;
}

int32_t Vantu::FillInfo(int32_t, int32_t* info) {
    if (info) info[4] = 101;
    return 1;
}

int32_t Vantu::SetOption(int32_t, int32_t) { return 0; }

unsigned WINAPI Vantu::ThreadProc(void* arg) {
    try {
        if (arg) static_cast<Vantu*>(arg)->Run();
    } catch (...) {
        // Nothing leaves the thread's entry.
    }
    return 0;
}

void Vantu::Run() {
    InitSession();
    // The stop request is noticed only between steps; a failed poll (no
    // event) ends the loop as a signal does.
    while (WaitForSingleObject(m_hStopEvent, 0) == WAIT_TIMEOUT) {
        CaptureFrame();
        Sleep(kFramePeriodMs);
    }
    CloseSession();
}
