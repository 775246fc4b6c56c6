#pragma once
// Runs part of a test in a forked child process that lacks the capabilities by which root reads
// and searches any folder (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so that folder modes and owners
// hold for it as for a normal user. Capabilities belong to threads: they are dropped before the
// body runs, so every thread the body starts lacks them too.

#include <functional>
#include <string>

namespace fildor::testing {

// What `body` returned (empty when it passed), or why the child could not run it. Call it while
// the test has no threads of its own running.
std::string runUnprivileged(const std::function<std::string()>& body);

}  // namespace fildor::testing
