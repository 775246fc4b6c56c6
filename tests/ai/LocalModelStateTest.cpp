/*
 * Checks how phases of the local model compare and how the state object passes assignments on to
 * its listeners. Phases are equal when both their case and their payload match, and the second
 * test relies on this to compare a whole recorded sequence.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ai/LocalModelState.h"

namespace fildor {
namespace {

using Phase = LocalModelState::Phase;

TEST(LocalModelStatePhase, EqualityComparesCaseAndPayload) {
    const struct {
        Phase a;
        Phase b;
        bool equal;
    } cases[] = {
        {Phase::loading(0.5), Phase::loading(0.5), true},
        {Phase::loading(0.5), Phase::loading(0.25), false},
        {Phase::failed("a"), Phase::failed("b"), false},
        {Phase::failed("a"), Phase::failed("a"), true},
        {Phase::idle(), Phase::ready(), false},
        {Phase::idle(), Phase::idle(), true},
        {Phase::loading(0), Phase::idle(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.equal);
}

TEST(LocalModelState, StartsIdleKeepsItsPickAndAnnouncesEveryAssignment) {
    const auto pick = LocalModelChoice::pick(8);
    LocalModelState state(pick);
    EXPECT_EQ(state.phase(), Phase::idle());
    EXPECT_EQ(state.pick(), pick);

    std::vector<Phase> seen;
    const int id = state.addListener([&](const Phase& phase) {
        EXPECT_EQ(state.phase(), phase);  // the state is readable from a listener
        seen.push_back(phase);
    });
    // The same value is assigned twice on purpose: both must reach the listener, so an assignment
    // is announced even when nothing changed.
    state.setPhase(Phase::loading(0));
    state.setPhase(Phase::loading(0));
    state.setPhase(Phase::ready());
    // After removal the state still takes the failed phase, but the listener no longer records it.
    state.removeListener(id);
    state.setPhase(Phase::failed("x"));

    EXPECT_EQ(seen, (std::vector<Phase>{Phase::loading(0), Phase::loading(0), Phase::ready()}));
    EXPECT_EQ(state.phase(), Phase::failed("x"));
}

}  // namespace
}  // namespace fildor
