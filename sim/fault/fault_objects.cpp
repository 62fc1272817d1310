#include "fault_objects.h"

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

namespace vfault {
namespace {

// The status of every call the plan breaks; only its sign means anything.
constexpr pxcStatus kStatusFaultInjected = -101;
// No frame within the caller's time-out.
constexpr pxcStatus kStatusTimeout = -4;

// An image whose data cannot be opened: the simulator's image, with access
// refused.
class RefusingImage final : public PXCImage {
public:
    explicit RefusingImage(PXCImage* inner) : inner_(inner) {}

    void QueryInfo(PXCImageInfo* info) override { inner_->QueryInfo(info); }
    pxcStatus AcquireAccess(int32_t, int32_t, int32_t, PXCImageData*) override { return kStatusFaultInjected; }
    void ReleaseAccess(PXCImageData*) override {}
    void Release() override {
        inner_->Release();
        delete this;
    }

private:
    ~RefusingImage() = default;
    PXCImage* const inner_;
};

// The sense manager, and in front of the simulator's segmentation module and
// interface, the module and interface it hands out (borrowed, like theirs).
class SenseManager final : public PXCSenseManager, public PXCSegModule, public PXC3DSeg {
public:
    SenseManager(PXCSenseManager* inner, std::shared_ptr<const Plan> plan)
        : inner_(inner), plan_(std::move(plan)) {}

    pxcStatus EnableModule(pxcUID id, const PXCModuleDesc* desc) override {
        if (plan_->failEnable) return kStatusFaultInjected;
        return inner_->EnableModule(id, desc);
    }

    pxcStatus Init(PXCSenseHandler* handler) override {
        if (plan_->failInit) return kStatusFaultInjected;
        return inner_->Init(handler);
    }

    pxcStatus AcquireFrame(bool ifall, int32_t timeout) override {
        step_ = plan_->At(++stepNumber_);
        if (step_.delayMs > 0) {
            if (timeout >= 0 && step_.delayMs > timeout) {
                std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
                return kStatusTimeout;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(step_.delayMs));
        }
        // A failed wait takes no frame from the simulator: the next good step
        // shows the picture this one would have.
        if (step_.failWait) return kStatusFaultInjected;
        return inner_->AcquireFrame(ifall, timeout);
    }

    PXCSegModule* QueryModule(pxcUID id) override {
        if (step_.noModule) return nullptr;
        innerModule_ = inner_->QueryModule(id);
        return innerModule_ ? static_cast<PXCSegModule*>(this) : nullptr;
    }

    PXC3DSeg* QueryInterface(pxcUID id) override {
        innerSegmentation_ = innerModule_ ? innerModule_->QueryInterface(id) : nullptr;
        return innerSegmentation_ ? static_cast<PXC3DSeg*>(this) : nullptr;
    }

    PXCImage* AcquireSegmentedImage() override {
        if (step_.noImage || !innerSegmentation_) return nullptr;
        PXCImage* image = innerSegmentation_->AcquireSegmentedImage();
        if (!image || !step_.refuseAccess) return image;
        PXCImage* refusing = new (std::nothrow) RefusingImage(image);
        if (!refusing) image->Release();  // no memory: no image, the same event
        return refusing;
    }

    void ReleaseFrame() override { inner_->ReleaseFrame(); }
    void Close() override { inner_->Close(); }

    void Release() override {
        if (references_.fetch_sub(1) == 1) {
            inner_->Release();
            delete this;
        }
    }

private:
    ~SenseManager() = default;

    std::atomic<int> references_{1};
    PXCSenseManager* const inner_;
    const std::shared_ptr<const Plan> plan_;
    int64_t stepNumber_ = 0;  // AcquireFrame calls so far
    StepFaults step_;         // what the current step does
    PXCSegModule* innerModule_ = nullptr;
    PXC3DSeg* innerSegmentation_ = nullptr;
};

class Session final : public PXCSession {
public:
    Session(PXCSession* inner, std::shared_ptr<const Plan> plan) : inner_(inner), plan_(std::move(plan)) {}

    pxcStatus CreateSenseManager(const PXCImplDesc* desc, pxcUID iid, int32_t reserved,
                                 PXCSenseManager** out) override {
        if (plan_->failSenseManager) return kStatusFaultInjected;
        if (!out) return inner_->CreateSenseManager(desc, iid, reserved, nullptr);
        PXCSenseManager* inner = nullptr;
        const pxcStatus status = inner_->CreateSenseManager(desc, iid, reserved, &inner);
        if (!inner) return status;
        PXCSenseManager* wrapped = new (std::nothrow) SenseManager(inner, plan_);
        if (!wrapped) {
            inner->Release();
            return kStatusFaultInjected;
        }
        *out = wrapped;
        return status;
    }

    void Release() override {
        if (references_.fetch_sub(1) == 1) {
            inner_->Release();
            delete this;
        }
    }

private:
    ~Session() = default;

    std::atomic<int> references_{1};
    PXCSession* const inner_;
    const std::shared_ptr<const Plan> plan_;
};

}  // namespace

PXCSession* WrapSession(PXCSession* inner, std::shared_ptr<const Plan> plan) noexcept {
    if (!inner) return nullptr;
    PXCSession* session = new (std::nothrow) Session(inner, std::move(plan));
    if (!session) inner->Release();
    return session;
}

}  // namespace vfault
