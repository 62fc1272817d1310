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
      m_pSession(nullptr),
      m_nRunningOn(0) {}

Vantu::~Vantu() {
    if (m_hThread) JoinWorker();
    if (m_hStopEvent) CloseHandle(m_hStopEvent);
}

// The object's own worker cannot free the object it runs on: the call is
// refused, and a host thread destroys it later.
void Vantu::Destroy() {
    if (OnOwnWorker()) return;
    delete this;
}

bool Vantu::OnOwnWorker() const { return m_nRunningOn.load() == GetCurrentThreadId(); }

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
    // The own worker cannot stop and wait for itself: refused.
    if (OnOwnWorker()) return 0;
    if (IsRunning()) Stop();
    ResetEvent(m_hStopEvent);
    unsigned threadId = 0;
    // The worker keeps the library loaded while it runs.
    HANDLE thread = reinterpret_cast<HANDLE>(
        vtu::platform::BeginLibraryThread(&Vantu::ThreadProc, this, &threadId));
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
    // From a callback on the object's own worker: the worker ends once the
    // callback has returned; a host thread's Stop or destruction joins it.
    // Nothing but the event is touched, as a host thread may be starting the
    // object at this very moment.
    if (OnOwnWorker()) {
        SetEvent(m_hStopEvent);
        return;
    }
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
    if (!arg) return 0;
    Vantu* camera = static_cast<Vantu*>(arg);
    camera->m_nRunningOn.store(GetCurrentThreadId());
    try {
        camera->Run();
    } catch (...) {
        // Nothing leaves the thread's entry.
    }
    camera->m_nRunningOn.store(0);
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
