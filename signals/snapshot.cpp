#include "signals/snapshot.h"
#include <charconv>
#include <cstring>
#include <set>
#include "signals/alarm_points.h"
#include "signals/coil_states.h"
#include "signals/encodings.h"
#include "signals/flag_bits.h"
#include "signals/register_signals.h"

namespace signals {

namespace {

// Member names and texts are copied into the snapshot, never referenced: the host may keep
// a copy of it after the plug-in is unloaded. A member already holding the same text is
// left alone, so a round that changes no state allocates nothing for it.
Json::Value& member(Json::Value& object, const char* name) { return object[name]; }

void set_text(Json::Value& member, const char* text, std::size_t length) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (member.isString() && member.getString(&begin, &end) &&
        static_cast<std::size_t>(end - begin) == length && std::memcmp(begin, text, length) == 0)
        return;
    member = Json::Value(text, text + length);
}

void set_text(Json::Value& member, const char* text) { set_text(member, text, std::strlen(text)); }

std::uint16_t raw(const zel_Data_t& record, Source source) { return record::le16(record, source.offset); }

Json::Value register_value(const zel_Data_t& record, const RegisterSignal& row) {
    const std::uint16_t value = raw(record, row.source);
    switch (row.encoding) {
        case Encoding::Number:
            return number(value);
        case Encoding::Tenths:
            return tenths(value);
        case Encoding::SignedTenths:
            return signed_tenths(value);
        case Encoding::Hundredths:
            return hundredths(value);
        case Encoding::Energy:
            return energy(value, record::le16(record, row.source.offset + 2u));
        case Encoding::Enumeration:
            break;  // a text: assigned by set_text
    }
    return {};
}

void assign_registers(const zel_Data_t& record, const RegisterSignal& row, Json::Value& snapshot) {
    Json::Value& value = member(snapshot, row.name);
    if (row.encoding == Encoding::Enumeration)
        set_text(value, enumeration(raw(record, row.source), row.texts));
    else
        value = register_value(record, row);
}

// Longest text: "65535-255-255 255:255:255" and its terminator.
constexpr std::size_t kUpdateTimeTextSize = 26;

// The round's time stamp (year LE16, month, day, hour, minute, second) as "Y-M-D h:m:s",
// plain decimal without padding: 2024-3-5 7:4:9. Writes the text into out, terminated,
// and returns its length.
std::size_t update_time_text(const zel_Data_t& record, char (&out)[kUpdateTimeTextSize]) {
    const std::uint8_t* stamp = record.updateTime;
    const unsigned parts[] = {host::le16(stamp), stamp[2], stamp[3], stamp[4], stamp[5], stamp[6]};
    const char separators[] = {'-', '-', ' ', ':', ':', '\0'};
    char* at = out;
    char* const end = out + kUpdateTimeTextSize - 1;  // room for the terminator
    for (std::size_t i = 0; i < 6; ++i) {
        at = std::to_chars(at, end, parts[i]).ptr;  // the size above fits every stamp
        if (separators[i] != '\0') *at++ = separators[i];
    }
    *at = '\0';
    return static_cast<std::size_t>(at - out);
}

}  // namespace

void assign_snapshot(const zel_Data_t& record, Json::Value& snapshot) {
    const std::uint8_t* bytes = record::bytes(record);
    for (const CoilState& row : kCoilStates)
        set_text(member(snapshot, row.name), two_state(bytes[row.source.offset], row.text0, row.text1));

    Json::Value& alerts = member(snapshot, kAlertArrayName);
    for (const AlarmPoint& point : kAlarmPoints) {
        const bool active = alarm_active(point, record);
        set_text(member(snapshot, point.name), alarm_text(active));
        member(alerts, point.name) = active;
    }

    for (const RegisterSignal& row : kHoldingSignals) assign_registers(record, row, snapshot);
    for (const RegisterSignal& row : kInputSignals) assign_registers(record, row, snapshot);
    for (const FlagBit& row : kFlagBits)
        set_text(member(snapshot, row.name), flag(raw(record, row.source), row.bit));

    char time[kUpdateTimeTextSize];
    const std::size_t length = update_time_text(record, time);
    set_text(member(snapshot, kUpdateTimeName), time, length);
}

namespace {

// The tables' answer for one name: the first row of that name decides.
bool scan_holds_text(std::string_view name) {
    if (name == kUpdateTimeName || name == kAlertArrayName) return true;
    for (const CoilState& row : kCoilStates)
        if (name == row.name) return true;
    for (const AlarmPoint& point : kAlarmPoints)
        if (name == point.name) return true;
    for (const FlagBit& row : kFlagBits)
        if (name == row.name) return true;
    for (const RegisterSignal& row : kHoldingSignals)
        if (name == row.name) return row.encoding == Encoding::Enumeration;
    for (const RegisterSignal& row : kInputSignals)
        if (name == row.name) return row.encoding == Encoding::Enumeration;
    return false;
}

}  // namespace

bool holds_text(std::string_view name) {
    // Gathered once from the tables: the map file's listing asks this of every "AI" name.
    static const std::set<std::string_view> texts = [] {
        std::set<std::string_view> found;
        const auto add = [&found](std::string_view candidate) {
            if (scan_holds_text(candidate)) found.insert(candidate);
        };
        add(kUpdateTimeName);
        add(kAlertArrayName);
        for (const CoilState& row : kCoilStates) add(row.name);
        for (const AlarmPoint& point : kAlarmPoints) add(point.name);
        for (const FlagBit& row : kFlagBits) add(row.name);
        for (const RegisterSignal& row : kHoldingSignals) add(row.name);
        for (const RegisterSignal& row : kInputSignals) add(row.name);
        return found;
    }();
    return texts.count(name) != 0;
}

}  // namespace signals
