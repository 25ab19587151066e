// The set-point and relay tables, checked once as a whole.
#include <gtest/gtest.h>
#include <cstdio>
#include <set>
#include <string>
#include "control/relays.h"
#include "control/setpoints.h"

namespace {

// Pads with zeros on the left, so 31 becomes "00031", the form the ids carry. Eight bytes hold the
// five digits and the terminator; snprintf would cut a longer number at seven characters.
std::string five_digits(int reference) {
    char text[8];
    std::snprintf(text, sizeof text, "%05d", reference);
    return text;
}

TEST(SetpointTable, IdsNameTheirHoldingRegister) {
    std::set<std::string> ids;
    for (const control::SetpointRow& row : control::kSetpoints) {
        SCOPED_TRACE(row.signalId);
        EXPECT_TRUE(ids.insert(row.signalId).second);
        EXPECT_EQ(std::string(row.signalId), "ZEL_AO_" + five_digits(row.reference));
        EXPECT_EQ(row.reference, 40001 + row.address());
        EXPECT_TRUE(row.scale == 1 || row.scale == 10);
        EXPECT_LT(row.minimum, row.maximum);
        // The scaled value has to fit one 16-bit register: at scale 10 the maximum may be at most
        // 6553.5, since 65535 / 10 = 6553.5.
        EXPECT_LE(row.maximum * row.scale, 0xFFFF);
        // Compares addresses, so the lookup must return the table's own row and not an equal one
        // elsewhere.
        EXPECT_EQ(control::find_setpoint(row.signalId), &row);
    }
    EXPECT_EQ(ids.size(), 12u);
}

TEST(RelayTable, TwentyThreeIdsOverTwelveCoils) {
    std::set<std::string> ids;
    std::set<int> coils;
    for (const control::RelayRow& row : control::kRelays) {
        SCOPED_TRACE(row.reference);
        EXPECT_TRUE(coils.insert(row.reference).second);
        EXPECT_EQ(row.reference, row.address() + 1);
        EXPECT_LE(row.reference, 31);  // only the coils the poll cycle reads
        // The unit's relay outputs start at coil 00017; the switches before them are not gated.
        EXPECT_EQ(row.gated, row.reference >= 17);
        const std::string prefix = "ZEL_DO_" + five_digits(row.reference) + "_";
        for (int value : {0, 1}) {
            const char* id = value ? row.idWriting1 : row.idWriting0;
            // A null id means that this coil has no id for that value. Twelve coils with two
            // values give 24 places, and the 23 ids expected below leave exactly one of them null.
            if (id == nullptr) continue;
            EXPECT_TRUE(ids.insert(id).second) << id;
            // Coil 1 is exempt from the naming rule; its ids must still be unique and resolvable.
            if (row.reference != 1) {
                EXPECT_EQ(std::string(id), prefix + std::to_string(value));
            }
            const auto write = control::find_relay(id);
            ASSERT_TRUE(write.has_value()) << id;
            EXPECT_EQ(write->row, &row);
            EXPECT_EQ(write->value, value);
        }
    }
    EXPECT_EQ(coils.size(), 12u);
    EXPECT_EQ(ids.size(), 23u);
}

}  // namespace
