#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "support/cycle.h"
#include "standin/DeviceState.h"

// A device wired to an in-memory unit, with helpers to send commands as the host does.
// The base DeviceIoControl answers 7, so that a forwarded result is told from our own.
class CommandTest : public ::testing::Test {
protected:
    static constexpr int kBaseResult = 7;
    static constexpr int kOtherCommand = 1001;  // one of the host's own commands

    CommandTest() { standin::state(device).ioControlResult = kBaseResult; }

    // Sends the bytes in a buffer of exactly their size, so that a read past its end
    // shows under AddressSanitizer.
    int send(int command, const std::string& bytes) {
        std::vector<char> in(bytes.begin(), bytes.end());
        return device.DeviceIoControl(command, in.empty() ? nullptr : in.data(),
                                      static_cast<int>(in.size()), nullptr, 0, outActual);
    }

    // Input words in the processor's byte order, starting at an odd address.
    int send_words(int command, const std::vector<std::uint16_t>& words) {
        std::vector<unsigned char> storage(1 + 2 * words.size());
        std::memcpy(storage.data() + 1, words.data(), 2 * words.size());
        return device.DeviceIoControl(command, storage.data() + 1, static_cast<int>(2 * words.size()),
                                      nullptr, 0, outActual);
    }

    // The outcome as the host's own commands see it.
    int outcome() {
        std::int32_t value = 0x5A5A5A5A;
        int actual = -1;
        device.DeviceIoControl(kOtherCommand, nullptr, 0, &value, sizeof value, actual);
        EXPECT_EQ(actual, 4);
        return value;
    }

    // The unit answers the frame the master sent; its echo goes back through process().
    void answer() {
        ASSERT_TRUE(wired.link.pending()) << "nothing was sent";
        wired.feed(wired.response());
    }

    // Makes the unit look as if a round had shown it in manual mode.
    void manual_mode() {
        device.dataReady_ = true;
        device.record_.coil[1] = 0;
    }

    int forwarded() const { return count("DeviceIoControl"); }
    int resets() const { return count("Reset"); }
    int count(const std::string& op) const {
        int n = 0;
        for (const auto& call : standin::journal(device).calls) n += call.op == op;
        return n;
    }
    const standin::HostCall* last(const std::string& op) const {
        for (auto it = standin::journal(device).calls.rbegin(); it != standin::journal(device).calls.rend(); ++it)
            if (it->op == op) return &*it;
        return nullptr;
    }

    // A rejected command: -1, outcome failed, exchange ended, nothing sent or forwarded.
    void expect_rejected(int result) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(device.write_.outcome, 3);
        EXPECT_EQ(resets(), 1);
        EXPECT_EQ(wired.link.sent, 0u);
        EXPECT_EQ(forwarded(), 0);
    }

    // A raw write refused on its input: rejected as above, but it never took the exchange
    // over, so nothing is reset either.
    void expect_rejected_untaken(int result) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(device.write_.outcome, 3);
        EXPECT_EQ(resets(), 0);
        EXPECT_EQ(wired.link.sent, 0u);
        EXPECT_EQ(forwarded(), 0);
    }

    // A command that asked for nothing (its JSON did not parse): -1, the outcome still
    // pending, the exchange taken over by its tag, nothing reset, sent or forwarded.
    void expect_refused_quietly(int result, int tag) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(device.write_.outcome, -1);
        EXPECT_EQ(device.requestTag_, tag);
        EXPECT_EQ(resets(), 0);
        EXPECT_EQ(forwarded(), 0);
        EXPECT_EQ(wired.link.sent, 0u);
    }

    WiredDevice wired;
    zel& device = wired.device;
    int outActual = -99;
};
