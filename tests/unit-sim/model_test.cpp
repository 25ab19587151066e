// The simulated unit's behaviour: cooling mode, relays in automatic and manual mode,
// alarms, the meter's byte order and the map's extent.
#include <gtest/gtest.h>
#include "unit.h"

using namespace unit_sim;

TEST(Model, CoolingModeFollowsOutdoorTemperature) {
    struct Row {
        std::uint16_t outdoor;
        bool unit_on;
        CoolingMode mode;
    } rows[] = {
        {250, true, kCompressor}, {180, true, kCompressor}, {179, true, kMixed},   {100, true, kMixed},
        {99, true, kFreeCooling}, {0xFFF6, true, kFreeCooling},  // -1.0 degC
        {250, false, kStandby},   {50, false, kStandby},
    };
    for (const Row& r : rows)
        EXPECT_EQ(cooling_mode(r.outdoor, 180, 100, r.unit_on), r.mode) << r.outdoor << " on " << r.unit_on;
}

// Winter: a held outdoor temperature below zero is in the register as two's complement,
// and the unit runs its pumps alone; let go, it swings back above zero.
TEST(Model, AHeldOutdoorTemperatureBelowZeroRunsThePumps) {
    Simulation sim;
    sim.slaves.emplace(1, std::make_unique<Slave>(1));
    Slave& s = *sim.find(1);
    sim.hold_outdoor(-50);
    EXPECT_EQ(s.map.get(Table::input, 2), 0xFFCE);
    EXPECT_EQ(s.map.get(Table::input, 111), kFreeCooling);
    EXPECT_EQ(s.map.get(Table::coil, 22), 1) << "pump 1 relay";
    EXPECT_EQ(s.map.get(Table::coil, 17), 0) << "compressor 1 relay";
    sim.advance(30);
    EXPECT_EQ(s.map.get(Table::input, 2), 0xFFCE) << "held through the slow changes";
    sim.hold_outdoor(-32768);
    EXPECT_EQ(s.map.get(Table::input, 2), 0x8000);
    sim.hold_outdoor(std::nullopt);
    sim.advance(1);
    EXPECT_LT(s.map.get(Table::input, 2), 0x8000);
    EXPECT_GT(s.map.get(Table::input, 2), 60) << "the swing stays above 6 degC";

    // Frozen, the register changes at once, the mode waits for the thaw.
    sim.frozen = true;
    sim.hold_outdoor(-100);
    EXPECT_EQ(s.map.get(Table::input, 2), 0xFF9C);
}

TEST(Model, EnergyCountInByteOrder2143) {
    RegisterMap map;
    put_energy(map, 305419896);  // bytes 12 34 56 78, most significant first
    EXPECT_EQ(map.get(Table::holding, 1007), 0x3412);
    EXPECT_EQ(map.get(Table::holding, 1008), 0x7856);
    EXPECT_EQ(get_energy(map), 305419896u);
}

namespace {

// The model time at which a slave's outdoor temperature is highest; half a swing later it
// is lowest.
double hottest_time(int slave) {
    double best = 0;
    std::uint16_t top = 0;
    Slave s(slave);
    for (double t = 0; t < 600; t += 5) {
        s.model.step(s.map, t);
        if (s.map.get(Table::input, 2) > top) {
            top = s.map.get(Table::input, 2);
            best = t;
        }
    }
    return best;
}

}  // namespace

TEST(Model, RunningUnitDrivesMachinesFromTheMode) {
    Slave s(1);
    const double hot = hottest_time(1);
    s.model.step(s.map, hot);
    ASSERT_EQ(s.map.get(Table::input, 111), kCompressor);
    EXPECT_EQ(s.map.get(Table::coil, 17), 1);  // compressor relays on
    EXPECT_EQ(s.map.get(Table::coil, 22), 0);  // pump relays off
    EXPECT_GT(s.map.get(Table::input, 46), 3000);  // compressor 1 speed
    EXPECT_EQ(s.map.get(Table::input, 85), 0);     // pump 1 frequency
    EXPECT_EQ(s.map.get(Table::input, 110), s.map.get(Table::holding, 6));

    // Cold outside: free cooling, pumps instead of compressors.
    const double cold = hot + 300;
    s.model.step(s.map, cold);
    ASSERT_EQ(s.map.get(Table::input, 111), kFreeCooling);
    EXPECT_EQ(s.map.get(Table::coil, 17), 0);
    EXPECT_EQ(s.map.get(Table::coil, 22), 1);
    EXPECT_EQ(s.map.get(Table::input, 46), 0);
    EXPECT_GT(s.map.get(Table::input, 85), 4000);

    // Unit off: standby, nothing runs.
    s.map.put(Table::coil, 0, 0);
    s.model.step(s.map, cold + 1);
    EXPECT_EQ(s.map.get(Table::input, 111), kStandby);
    EXPECT_EQ(s.map.get(Table::coil, 16), 0);
    EXPECT_EQ(s.map.get(Table::input, 65), 0);  // fan current
}

TEST(Model, ManualModeKeepsTheRelaysAsWritten) {
    Slave s(1);
    const double hot = hottest_time(1);
    s.map.put(Table::coil, 1, 0);   // manual
    s.map.put(Table::coil, 17, 0);  // compressor 1 off by hand
    s.map.put(Table::coil, 23, 1);  // pump 2 on by hand
    s.model.step(s.map, hot);
    EXPECT_EQ(s.map.get(Table::input, 111), kCompressor);
    EXPECT_EQ(s.map.get(Table::coil, 17), 0);
    EXPECT_EQ(s.map.get(Table::coil, 23), 1);
    EXPECT_EQ(s.map.get(Table::input, 46), 0) << "compressor 1 stopped by its relay";
    EXPECT_GT(s.map.get(Table::input, 54), 3000) << "compressor 2 still runs";
    EXPECT_GT(s.map.get(Table::input, 97), 4000) << "pump 2 runs";
}

TEST(Model, SlowChangesKeepSetpointsAndDifferPerSlave) {
    Simulation sim;
    sim.slaves.emplace(1, std::make_unique<Slave>(1));
    sim.slaves.emplace(2, std::make_unique<Slave>(2));
    const Json::Value before = sim.dump();
    EXPECT_NE(before["1"]["input"]["2"], before["2"]["input"]["2"]);
    EXPECT_EQ(before["1"]["holding"]["9"].asInt(), 1);
    EXPECT_EQ(before["2"]["holding"]["9"].asInt(), 2);

    sim.slaves.at(1)->map.put(Table::holding, 6, 222);
    const std::uint32_t energy = get_energy(sim.slaves.at(1)->map);
    sim.advance(30);
    const Json::Value after = sim.dump();
    EXPECT_NE(before["1"]["input"]["2"], after["1"]["input"]["2"]);
    EXPECT_EQ(after["1"]["holding"]["6"].asInt(), 222);
    EXPECT_EQ(after["1"]["input"]["110"].asInt(), 222);
    EXPECT_GT(get_energy(sim.slaves.at(1)->map), energy) << "the meter counts while the unit runs";

    sim.frozen = true;
    sim.advance(30);
    EXPECT_EQ(sim.dump(), after);
}

TEST(Model, AlarmsRaiseAndClearTheirPoints) {
    Slave s(1);
    s.model.set_alarms(s.map, true);
    for (unsigned di : {0u, 1u, 10u, 40u, 50u}) EXPECT_EQ(s.map.get(Table::input_bit, di), 1) << di;
    EXPECT_EQ(s.map.get(Table::input_bit, 2), 0);
    EXPECT_EQ(s.map.get(Table::input, 47), 0x81);
    EXPECT_EQ(s.map.get(Table::input, 156), 0x21);

    // Alarm reset coil: the unit clears its alarms and drops the coil.
    s.map.put(Table::coil, 2, 1);
    s.model.step(s.map, 1);
    EXPECT_FALSE(s.model.alarms());
    EXPECT_EQ(s.map.get(Table::coil, 2), 0);
    EXPECT_EQ(s.map.get(Table::input_bit, 0), 0);
    EXPECT_EQ(s.map.get(Table::input, 47), 0);
}

TEST(Map, HoldsTheTwelveBlocksAndNothingBetween) {
    RegisterMap map;
    const Json::Value dump = map.to_json();
    EXPECT_EQ(dump["coils"].size(), 31u);
    EXPECT_EQ(dump["inputs"].size(), 53u);
    EXPECT_EQ(dump["holding"].size(), 4u + 2 + 9 + 14);
    EXPECT_EQ(dump["input"].size(), 18u + 27 + 58 + 4 + 5);
    struct Row {
        Table table;
        unsigned address, count;
        bool in;
    } rows[] = {
        {Table::coil, 0, 31, true},      {Table::coil, 0, 32, false},     {Table::input_bit, 52, 1, true},
        {Table::input_bit, 53, 1, false}, {Table::holding, 6, 4, true},   {Table::holding, 6, 5, false},
        {Table::holding, 5, 1, false},   {Table::holding, 2013, 1, true}, {Table::holding, 100, 1, false},
        {Table::input, 85, 17, true},    {Table::input, 19, 1, true},     {Table::input, 20, 1, false},
        {Table::input, 2, 0, false},     {Table::input, 206, 1, true},    {Table::input, 207, 1, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(in_map(r.table, r.address, r.count), r.in) << table_name(r.table) << " " << r.address << "+" << r.count;
}
