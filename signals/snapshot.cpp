#include "signals/snapshot.h"
#include "signals/alarm_points.h"
#include "signals/coil_states.h"
#include "signals/encodings.h"
#include "signals/flag_bits.h"
#include "signals/register_signals.h"
#include "signals/update_time.h"

namespace signals {

namespace {

Json::Value& member(Json::Value& object, const char* name) {
    return object[Json::StaticString(name)];
}

Json::Value text(const char* text) { return Json::Value(Json::StaticString(text)); }

std::uint16_t raw(const zel_Data_t& record, Source source) { return record::le16(record, source.offset); }

Json::Value register_value(const zel_Data_t& record, const RegisterSignal& row) {
    const std::uint16_t value = raw(record, row.source);
    switch (row.encoding) {
        case Encoding::Number:
            return number(value);
        case Encoding::Tenths:
            return tenths(value);
        case Encoding::Hundredths:
            return hundredths(value);
        case Encoding::Energy:
            return energy(value, record::le16(record, row.source.offset + 2u));
        case Encoding::Enumeration:
            return text(enumeration(value, row.texts));
    }
    return {};  // not reached: every encoding is handled above
}

}  // namespace

void assign_snapshot(const zel_Data_t& record, Json::Value& snapshot) {
    const std::uint8_t* bytes = record::bytes(record);
    for (const CoilState& row : kCoilStates)
        member(snapshot, row.name) = text(two_state(bytes[row.source.offset], row.text0, row.text1));

    Json::Value& alerts = member(snapshot, kAlertArrayName);
    for (const AlarmPoint& point : kAlarmPoints) {
        const bool active = alarm_active(point, record);
        member(snapshot, point.name) = text(alarm_text(active));
        member(alerts, point.name) = active;
    }

    for (const RegisterSignal& row : kHoldingSignals) member(snapshot, row.name) = register_value(record, row);
    for (const RegisterSignal& row : kInputSignals) member(snapshot, row.name) = register_value(record, row);
    for (const FlagBit& row : kFlagBits)
        member(snapshot, row.name) = text(flag(raw(record, row.source), row.bit));

    char time[kUpdateTimeTextSize];
    const std::size_t length = update_time_text(record, time);
    member(snapshot, kUpdateTimeName) = Json::Value(time, time + length);
}

}  // namespace signals
