// Everything a host may write against vantu.h; it must compile, warning-free,
// with every compiler a host uses. Compiled only, never run.
#include "vantu.h"

namespace {

// Which type this host reads the mask through, when the check says which it
// must be: the library's std::vector only where the host's standard library
// lays one out as the library's does.
template <class A, class B>
struct Same {
    static constexpr bool value = false;
};
template <class A>
struct Same<A, A> {
    static constexpr bool value = true;
};
#if defined(VTU_EXPECT_MASK_VIEW)
static_assert(Same<VtuMask, VtuMaskView>::value, "this host must read the mask through VtuMaskView");
#elif defined(VTU_EXPECT_STD_VECTOR)
static_assert(Same<VtuMask, std::vector<unsigned char>>::value, "this host reads the library's std::vector");
#endif

class Sink final : public IEventCallback {
public:
    void OnEvent(IVantu*, int32_t code, int64_t param1, int64_t param2) override {
        if (code != EVENT_FRAME) return;
        const auto* info = reinterpret_cast<const FrameInfo*>(static_cast<intptr_t>(param1));
        const auto* mask = reinterpret_cast<const VtuMask*>(static_cast<intptr_t>(param2));
        size_t foreground = 0;
        for (unsigned char value : *mask) foreground += value != 0;
        if (!mask->empty() && foreground <= mask->size()) last = (*mask)[0] + mask->data()[0];
        last += info->pixels[0] + info->width + info->height + info->size + info->kind;
    }
    long last = 0;
};

// A sink that is only a base of the host's own class keeps its first entry.
class CountingSink : public IEventCallback {
public:
    void Reserved() override {}
    void OnEvent(IVantu*, int32_t, int64_t, int64_t) override { ++count; }
    virtual ~CountingSink() {}
    long count = 0;
};

void VTU_CALL Log(const vtu_char16* line) { (void)line; }

}  // namespace

// Every operation and export, through the typedefs a load-by-path host uses.
long UseEverything(VtuCreateInstanceFn create, VtuDestroyInstanceFn destroy, VtuSetLogHookFn setLogHook,
                   VtuHasRSSDKFn hasRSSDK, VtuCheckEnvFn checkEnv, VtuResetCheckStateFn reset) {
    setLogHook(&Log);
    LogHook hook = &Log;
    setLogHook(hook);
    Sink sink;
    IVantu* camera = create(&sink);
    long answers = camera->Start() + camera->IsRunning() + camera->GetKind();
    int32_t value = 0;
    int32_t info[5] = {};
    camera->GetValue(&value);
    answers += camera->FillInfo(0, info) + camera->SetOption(0, 0) + value;
    camera->Stop();
    destroy(camera);
    CountingSink* owned = new CountingSink;
    delete owned;
    return answers + hasRSSDK() + checkEnv() + reset();
}

// The exports themselves have the types of the typedefs.
long UseExports() {
    return UseEverything(&VTU_CreateInstance, &VTU_DestroyInstance, &VTU_SetLogHook, &VTU_HasRSSDK,
                         &VTU_CheckEnv, &VTU_ResetCheckState);
}
