#pragma once
// Takes one capability out of the calling thread's effective set until the object goes away, so
// that a test run as root meets the system as a normal user does (without CAP_LEASE, no lease on
// another account's file). Threads started meanwhile from this thread inherit the lack; make the
// objects that start them after this one.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fildor::testing {

class WithoutCapability {
public:
    explicit WithoutCapability(int capability) {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[capability / 32].effective &= ~(1u << (capability % 32));
        dropped_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutCapability() {
        if (dropped_) ::syscall(SYS_capset, &header_, saved_);
    }
    WithoutCapability(const WithoutCapability&) = delete;
    WithoutCapability& operator=(const WithoutCapability&) = delete;

    bool dropped() const { return dropped_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

}  // namespace fildor::testing
