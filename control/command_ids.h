#pragma once

// The control commands by number, for the plug-in and for the tools that send them.
namespace control {

// Command numbers the device handles itself; every other number is the host's.
constexpr int kWriteRegister = 206;    // raw single register write
constexpr int kWriteRegisters = 210;   // raw multiple register write
constexpr int kWriteSetpoint = 310;    // set-point from the set-point table
constexpr int kWriteRelay = 320;       // coil from the relay table
constexpr int kSnapshotText = 801;     // snapshot as compact JSON text
constexpr int kSnapshotObject = 803;   // address of the live snapshot object

// The framework's query of how the last write went. We fill the outcome into the output
// and still forward the call, as for every number that is not ours.
constexpr int kOutcomeQuery = 0;

}  // namespace control
