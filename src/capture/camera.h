// Vantu: the camera object behind IVantu. It owns at most one worker thread;
// the worker alone creates, uses and releases the SDK session.
#ifndef VANTU_CAPTURE_CAMERA_H
#define VANTU_CAPTURE_CAMERA_H

#include <atomic>
#include <cstdint>

#include "../platform/kernel.h"
#include "vantu_sdk_runtime.h"
#include "simple_lock.h"
#include "vantu.h"

// The `kind` of every FrameInfo, and the answer of GetKind.
constexpr int32_t kFrameKind = 8;

class Vantu final : public IVantu, private SimpleLock {
public:
    explicit Vantu(IEventCallback* sink);
    ~Vantu();
    Vantu(const Vantu&) = delete;
    Vantu& operator=(const Vantu&) = delete;

    // Stops a running worker, destroys the object and frees it.
    void Destroy() override;
    int32_t Start() override;
    bool IsRunning() override;
    void Stop() override;
    int32_t GetKind() override;
    void GetValue(int32_t* out) override;
    int32_t FillInfo(int32_t a, int32_t* info) override;
    int32_t SetOption(int32_t a, int32_t b) override;

    // Worker side. Public so that unit tests can drive one step at a time.
    static unsigned WINAPI ThreadProc(void* arg);
    void Run();
    bool InitSession();
    bool CloseSession();
    bool CaptureFrame();
    // Whether the stop event could be made; the constructor cannot say.
    bool HasStopEvent() const { return m_hStopEvent != nullptr; }
    // The worker's identifier as Start left it; for tests.
    uint32_t ThreadIdForTesting() const { return m_nThreadId; }

private:
    // Signals the worker to stop, waits for it, closes its handle.
    void JoinWorker();
    void SetThread(HANDLE thread, uint32_t threadId);
    // Whether the caller is this object's worker (in a callback, or in the
    // log hook called from it).
    bool OnOwnWorker() const;

    IEventCallback* const m_pCallback;
    HANDLE m_hStopEvent;
    HANDLE m_hThread;
    uint32_t m_nThreadId;
    PXCSenseManager* m_pPXCSenseManager;
    PXCSession* m_pSession;
    // The system identifier of the worker thread while it runs Run, written
    // by the worker itself; 0 otherwise (no thread has that identifier).
    std::atomic<DWORD> m_nRunningOn;
};

#endif  // VANTU_CAPTURE_CAMERA_H
