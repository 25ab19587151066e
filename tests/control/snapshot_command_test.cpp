// Commands 801 and 803: the snapshot as compact text, and the address of the live object.
#include <algorithm>
#include <json/writer.h>
#include "command_fixture.h"

namespace {

// The tests send two commands through DeviceIoControl and check the result, the length reported
// and the bytes left in the caller's buffer. Before each test the fixture plants a long member and
// a settled write outcome. fetch() leaves the length in outActual, text() serialises the live
// jsonData_ as the expected answer, and expect_own_command() checks that nothing was forwarded,
// sent or altered. Output buffers are mostly prefilled with 0x55, so that a stray write shows.
constexpr int kSnapshotText = 801;
constexpr int kSnapshotObject = 803;

class SnapshotCommand : public CommandTest {
protected:
    SnapshotCommand() {
        // A member no build removes, so that the text is longer than the small buffers below.
        device.jsonData_["operator note"] = std::string(40, 'n');
        // A new device starts at -1, so a command that reset the outcome would be noticed.
        device.write_.outcome = 1;
    }

    int fetch(int command, void* out, int outLength) {
        return device.DeviceIoControl(command, nullptr, 0, out, outLength, outActual);
    }

    std::string text() { return Json::FastWriter().write(device.jsonData_); }

    // Neither command is the host's, and neither touches the write outcome.
    void expect_own_command() {
        EXPECT_EQ(forwarded(), 0);
        EXPECT_EQ(device.write_.outcome, 1);
        EXPECT_EQ(wired.link.sent, 0u);
    }
};

TEST_F(SnapshotCommand, TextFitsInALargeBuffer) {
    std::vector<char> out(1 << 20, '\x55');
    ASSERT_EQ(fetch(kSnapshotText, out.data(), static_cast<int>(out.size())), 0);
    const std::string expected = text();
    ASSERT_EQ(outActual, static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(out.data(), expected.size()), expected);
    EXPECT_EQ(out[expected.size()], '\x55');  // no terminating zero
    EXPECT_EQ(expected.back(), '\n');
    expect_own_command();
}

TEST_F(SnapshotCommand, TextFitsInABufferOfExactlyItsLength) {
    // A null buffer of length 0 is refused, yet outActual is still set.
    fetch(kSnapshotText, nullptr, 0);  // asks for the length
    std::vector<char> out(static_cast<std::size_t>(outActual));
    EXPECT_EQ(fetch(kSnapshotText, out.data(), static_cast<int>(out.size())), 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), text());
}

TEST_F(SnapshotCommand, TooSmallABufferGetsTheLengthNeededAndNoBytes) {
    struct Room {
        const char* name;
        bool buffer;
        int outLength;
    };
    // The 16 spare bytes keep an overrun inside the vector, where the count of 0x55 reveals it. In
    // the null row the length is ample, so only the missing buffer can cause the refusal.
    const std::size_t size = text().size() + 16;
    for (const Room& room : {Room{"ten bytes", true, 10}, Room{"one short", true, -2},
                             Room{"negative length", true, -1},
                             Room{"null buffer", false, static_cast<int>(size)}}) {
        SCOPED_TRACE(room.name);
        std::vector<char> out(size, '\x55');
        int outLength = room.outLength;
        // The row cannot hold this length itself, so -2 stands for it, while -1 is passed on as it
        // is.
        if (outLength == -2) {  // one byte less than the text
            fetch(kSnapshotText, nullptr, 0);
            outLength = outActual - 1;
        }
        // The query above has already set outActual; -99 proves that the refused call stores the
        // length again.
        outActual = -99;
        EXPECT_EQ(fetch(kSnapshotText, room.buffer ? out.data() : nullptr, outLength), -1);
        EXPECT_EQ(outActual, static_cast<int>(text().size()));
        EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), '\x55')), size);
        expect_own_command();
    }
}

TEST_F(SnapshotCommand, ObjectIsTheLiveSnapshot) {
    std::vector<unsigned char> out(sizeof(void*) + 3, 0x55);
    // Starting one byte in leaves the pointer's destination unaligned, with a guard byte before it
    // and two after.
    EXPECT_EQ(fetch(kSnapshotObject, out.data() + 1, static_cast<int>(sizeof(void*))), 0);
    EXPECT_EQ(outActual, static_cast<int>(sizeof(void*)));
    const Json::Value* snapshot = nullptr;
    std::memcpy(&snapshot, out.data() + 1, sizeof snapshot);
    EXPECT_EQ(snapshot, &device.jsonData_);
    EXPECT_EQ(out[0], 0x55);
    EXPECT_EQ(out[1 + sizeof(void*)], 0x55);
    expect_own_command();
}

TEST_F(SnapshotCommand, ObjectNeedsRoomForAPointer) {
    // With 8-byte pointers these are 7, 0 and -8; the last would look huge if taken as unsigned.
    for (int outLength : {static_cast<int>(sizeof(void*)) - 1, 0, -8}) {
        SCOPED_TRACE(outLength);
        std::vector<unsigned char> out(16, 0x55);
        outActual = -99;
        EXPECT_EQ(fetch(kSnapshotObject, out.data(), outLength), -1);
        EXPECT_EQ(outActual, static_cast<int>(sizeof(void*)));
        EXPECT_EQ(std::count(out.begin(), out.end(), 0x55), 16);
    }
    EXPECT_EQ(fetch(kSnapshotObject, nullptr, 64), -1);
    EXPECT_EQ(outActual, static_cast<int>(sizeof(void*)));
    expect_own_command();
}

}  // namespace
