// OpenNI2 in use: the library opened (oni_library.h) and initialised. Each
// holder is one oniInitialize, matched by one oniShutdown when the last
// reference goes; OpenNI2 counts them and stays up while any is held. The
// calls are made one at a time, whichever threads hold them.
#ifndef VANTU_OPENNI2_ONI_RUNTIME_H
#define VANTU_OPENNI2_ONI_RUNTIME_H

#include <memory>
#include <string>

#include "oni_api.h"

namespace vtu_oni {

class OniRuntime {
public:
    // OpenNI2 ready for the caller, or null with *error saying why it cannot
    // be used (not installed, not loadable, lacking a function, or refusing
    // to initialise: its own reason). Any thread.
    static std::shared_ptr<OniRuntime> Acquire(std::string* error) noexcept;

    ~OniRuntime();
    OniRuntime(const OniRuntime&) = delete;
    OniRuntime& operator=(const OniRuntime&) = delete;

    const Api& api() const { return api_; }

    // OpenNI2's own description of its last failure, or "" when it has none.
    std::string LastError() const;

private:
    explicit OniRuntime(const Api& api) : api_(api) {}
    const Api& api_;
    bool initialised_ = false;  // oniInitialize was called for it
};

}  // namespace vtu_oni

#endif  // VANTU_OPENNI2_ONI_RUNTIME_H
