#pragma once
// Runs a test where file modes bind as they bind a normal user. Root (as the tests run in CI)
// writes a read-only file all the same, through CAP_DAC_OVERRIDE. Capabilities belong to each
// thread, and a store writes on threads of its own, so only a whole process can do without them:
// the test runs again in a copy of the test program that has neither CAP_DAC_OVERRIDE nor
// CAP_DAC_READ_SEARCH (still root, so its own files stay its own, and its session bus and display
// stay reachable).
//
//     TEST(Suite, Name) {
//         if (!testing::withoutFileOverride()) return;  // the copy ran the test
//         ...
//     }

namespace fildor::testing {

// True where the test's body is to run: in the copy, or at once in a process that holds neither
// capability (a normal user). Elsewhere runs the current test in the copy, waits for it, fails the
// test unless the copy passed, and returns false.
bool withoutFileOverride();

}  // namespace fildor::testing
