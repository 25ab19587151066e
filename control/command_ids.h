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

// The host's own query of the last write's outcome: a number the device does not handle
// itself, which it answers with the outcome and hands on to the host.
constexpr int kOutcomeQuery = 0;

}  // namespace control
