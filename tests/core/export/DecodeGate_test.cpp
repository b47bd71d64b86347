// Admission of decodes by memory: what fits goes in, the rest waits in the
// order it came, one decode larger than the ceiling runs alone, and a waiter
// of an export that stops gives up.
#include "core/export/DecodeGate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace bv {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until the gate has `n` waiters.
void untilWaiting(const DecodeGate& gate, std::size_t n) {
    for (int i = 0; i < 2000 && gate.waiting() != n; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(gate.waiting(), n);
}

std::future<bool> acquireLater(DecodeGate& gate, std::uint64_t bytes,
                               const std::atomic<bool>* abandoned = nullptr) {
    return std::async(std::launch::async,
                      [&gate, bytes, abandoned] { return gate.acquire(bytes, abandoned); });
}

TEST(DecodeGate, WhatDoesNotFitWaitsAndNoLaterDecodeOvertakesIt) {
    DecodeGate gate(100);
    ASSERT_TRUE(gate.acquire(60));
    auto large = acquireLater(gate, 50);
    untilWaiting(gate, 1);
    // It would fit, but comes after the one waiting.
    auto small = acquireLater(gate, 10);
    untilWaiting(gate, 2);
    EXPECT_EQ(gate.inFlight(), 60u);

    gate.release(60);
    EXPECT_TRUE(large.get());
    EXPECT_TRUE(small.get());
    EXPECT_EQ(gate.inFlight(), 60u);
}

TEST(DecodeGate, ADecodeLargerThanTheCeilingRunsAloneOnceTheOthersAreDone) {
    DecodeGate gate(100);
    ASSERT_TRUE(gate.acquire(30));
    auto huge = acquireLater(gate, 250);
    untilWaiting(gate, 1);
    gate.release(30);
    ASSERT_TRUE(huge.get());
    EXPECT_EQ(gate.inFlight(), 250u);

    auto next = acquireLater(gate, 1);
    untilWaiting(gate, 1);
    gate.release(250);
    EXPECT_TRUE(next.get());
}

TEST(DecodeGate, AWaiterGivesUpWhenItsExportStops) {
    DecodeGate gate(10);
    ASSERT_TRUE(gate.acquire(10));
    std::atomic<bool> stopped{false};
    auto waiter = acquireLater(gate, 5, &stopped);
    untilWaiting(gate, 1);
    stopped = true;
    gate.wake();
    EXPECT_FALSE(waiter.get());
    EXPECT_EQ(gate.inFlight(), 10u);
    EXPECT_EQ(gate.waiting(), 0u);
}

TEST(DecodeAdmission, HoldsTheLargestDecodeOfItsImageUntilItEnds) {
    auto gate = std::make_shared<DecodeGate>(100);
    EXPECT_TRUE(admitDecode(std::uint64_t{1} << 40)) << "outside an admission nothing is held back";
    EXPECT_EQ(gate->inFlight(), 0u);
    {
        DecodeAdmission image(gate);
        ASSERT_TRUE(admitDecode(40));
        ASSERT_TRUE(admitDecode(20));
        EXPECT_EQ(gate->inFlight(), 40u);
        ASSERT_TRUE(admitDecode(70));  // read again, larger
        EXPECT_EQ(gate->inFlight(), 70u);
        {
            DecodeAdmission inner(nullptr);
            EXPECT_TRUE(admitDecode(1000)) << "an admission without a gate holds nothing back";
        }
        EXPECT_EQ(gate->inFlight(), 70u);
    }
    EXPECT_EQ(gate->inFlight(), 0u);
}

}  // namespace
}  // namespace bv
