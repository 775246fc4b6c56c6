#include "app/StoreWrites.h"

namespace fildor {

StoreWrites::StoreWrites(Store& store, Background& background, std::function<void()> tell)
    : store_(store), background_(background), tell_(std::move(tell)) {}

StoreWrites::~StoreWrites() { finish(); }

void StoreWrites::write(Write write) {
    auto job = [this, write] {
        if (!write(store_)) failed();
    };
    if (!worker_.post(job)) job();
}

void StoreWrites::settle() {
    try {
        worker_.run([] {});
    } catch (const std::exception&) {
        // Finished: nothing is queued any more.
    }
}

void StoreWrites::failed() {
    if (failed_.exchange(true)) return;
    background_.post(tell_);
}

void StoreWrites::finish() { worker_.shutdown(); }

}  // namespace fildor
