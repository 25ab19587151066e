#pragma once
// The one way into the signal tables: every walk over them (the snapshot's assignment, the
// text check, and the runner's /metrics, page and tables) visits their rows here, table by
// table in the order the snapshot assigns them. A new table is added here once; each walk
// then meets its rows through the overload for the row's kind.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include "signals/alarm_points.h"
#include "signals/coil_states.h"
#include "signals/flag_bits.h"
#include "signals/register_signals.h"

namespace signals {

// Which table a row comes from: two tables share the register rows' kind.
enum class Table : std::uint8_t { CoilStates, AlarmPoints, HoldingSignals, InputSignals, FlagBits };

// Calls visit(table, row) for every row of every table, in table order.
template <class Visit>
constexpr void for_each_signal(Visit&& visit) {
    for (const CoilState& row : kCoilStates) visit(Table::CoilStates, row);
    for (const AlarmPoint& row : kAlarmPoints) visit(Table::AlarmPoints, row);
    for (const RegisterSignal& row : kHoldingSignals) visit(Table::HoldingSignals, row);
    for (const RegisterSignal& row : kInputSignals) visit(Table::InputSignals, row);
    for (const FlagBit& row : kFlagBits) visit(Table::FlagBits, row);
}

// The rows of all tables: the snapshot's signals.
inline constexpr std::size_t kSignalCount = std::size(kCoilStates) + std::size(kAlarmPoints) +
                                            std::size(kHoldingSignals) + std::size(kInputSignals) +
                                            std::size(kFlagBits);

// Overloads of lambdas as one visitor: for_each_signal(Overloaded{[](Table, const CoilState&) {...}, ...}).
template <class... Visits>
struct Overloaded : Visits... {
    using Visits::operator()...;
};
template <class... Visits>
Overloaded(Visits...) -> Overloaded<Visits...>;

// A row's Modbus reference, with its bit for a bit of a register (-1: the whole register,
// a coil or an input).
constexpr PointReference reference_of(const CoilState& row) { return {row.source.reference, -1}; }
constexpr PointReference reference_of(const RegisterSignal& row) { return {row.source.reference, -1}; }
constexpr PointReference reference_of(const FlagBit& row) { return {row.source.reference, row.bit}; }

// Whether a row's member holds text: a state, an alarm, a flag, an enumeration. The rest
// are numbers.
constexpr bool holds_text(const CoilState&) { return true; }
constexpr bool holds_text(const AlarmPoint&) { return true; }
constexpr bool holds_text(const FlagBit&) { return true; }
constexpr bool holds_text(const RegisterSignal& row) { return row.encoding == Encoding::Enumeration; }

// The first row of that kind whose whole register, coil or input has that reference;
// nullptr when none has. (Found by a flag, not by comparing the pointer with nullptr: a
// sanitizer build's compiler takes no such comparison for a constant.)
template <class Row>
constexpr const Row* row_at(int reference) {
    const Row* found = nullptr;
    bool any = false;
    for_each_signal(Overloaded{[&](Table, const Row& row) {
                                   const PointReference at = reference_of(row);
                                   if (!any && at.bit < 0 && at.reference == reference) {
                                       found = &row;
                                       any = true;
                                   }
                               },
                               [](Table, const auto&) {}});
    return found;
}

// How many rows of that kind have that reference: for checks at compile time.
template <class Row>
constexpr std::size_t rows_at(int reference) {
    std::size_t count = 0;
    for_each_signal(Overloaded{[&](Table, const Row& row) {
                                   const PointReference at = reference_of(row);
                                   if (at.bit < 0 && at.reference == reference) ++count;
                               },
                               [](Table, const auto&) {}});
    return count;
}

// The register signal published from the holding or input register of that reference.
constexpr const RegisterSignal* register_signal_at(int reference) { return row_at<RegisterSignal>(reference); }
// The switch or relay published from the coil of that reference.
constexpr const CoilState* coil_state_at(int reference) { return row_at<CoilState>(reference); }

}  // namespace signals
