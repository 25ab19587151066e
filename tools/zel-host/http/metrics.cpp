// /metrics: the units' figures in the Prometheus text format.
#include "metrics.h"
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include "signals/snapshot.h"

namespace zelhost::http {

namespace {

std::string number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// A family: its HELP and TYPE lines once, then the samples of every unit.
class Family {
public:
    Family(std::ostringstream& out, const char* name, const char* type, const char* help)
        : out_(out), name_(name) {
        out_ << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
    }
    // labels: pairs of name and value, already in order.
    void sample(const std::vector<std::pair<const char*, std::string>>& labels, double value) {
        out_ << name_ << '{';
        for (std::size_t i = 0; i < labels.size(); ++i)
            out_ << (i ? "," : "") << labels[i].first << "=\"" << escape_label_value(labels[i].second) << '"';
        out_ << "} " << number(value) << '\n';
    }

private:
    std::ostringstream& out_;
    const char* name_;
};

std::string id(const MetricsUnit& unit) { return std::to_string(unit.dataId); }

// A counter's value from the stats answer, where it has one.
bool counter(const MetricsUnit& unit, const char* key, double& value) {
    const Json::Value& v = unit.stats["counters"][key];
    if (!v.isNumeric()) return false;
    value = v.asDouble();
    return true;
}

}  // namespace

std::string escape_label_value(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string metrics_text(const std::vector<MetricsUnit>& units) {
    std::ostringstream out;
    {
        Family f(out, "zel_data_ready", "gauge", "1 once a round of the unit has completed; before that no signal is shown");
        for (const auto& unit : units) f.sample({{"data_id", id(unit)}}, unit.snapshot.isObject() ? 1 : 0);
    }
    {
        Family f(out, "zel_signal_value", "gauge", "Numeric signal of the unit's snapshot, in the unit's engineering units");
        for (const auto& unit : units) {
            if (!unit.snapshot.isObject()) continue;
            for (const std::string& name : unit.snapshot.getMemberNames()) {
                const Json::Value& v = unit.snapshot[name];
                if (v.isNumeric() && !v.isBool()) f.sample({{"data_id", id(unit)}, {"signal", name}}, v.asDouble());
            }
        }
    }
    {
        Family f(out, "zel_alarm_active", "gauge", "Alarm point of the unit: 1 active, 0 normal");
        for (const auto& unit : units) {
            if (!unit.snapshot.isObject()) continue;
            const Json::Value& alerts = unit.snapshot[signals::kAlertArrayName];
            if (!alerts.isObject()) continue;
            for (const std::string& name : alerts.getMemberNames())
                if (alerts[name].isBool()) f.sample({{"data_id", id(unit)}, {"alarm", name}}, alerts[name].asBool());
        }
    }
    struct CounterRow {
        const char* name;
        const char* key;
        const char* help;
    };
    static const CounterRow kCounters[] = {
        {"zel_modbus_requests_total", "requests", "Modbus requests sent to the unit"},
        {"zel_modbus_good_responses_total", "good", "Responses that matched their request"},
        {"zel_modbus_timeouts_total", "timeouts", "Requests that got no response in time"},
        {"zel_modbus_crc_errors_total", "crcErrors", "Responses with a bad CRC"},
        {"zel_modbus_exceptions_total", "exceptions", "Exception responses of the unit"},
        {"zel_modbus_other_bad_frames_total", "otherBadFrames", "Other bad responses: other slave, function, byte count, echo, length, garbage"},
        {"zel_rounds_completed_total", "roundsCompleted", "Poll rounds completed"},
        {"zel_rounds_abandoned_total", "roundsAbandoned", "Poll rounds abandoned on a failed exchange"},
    };
    for (const CounterRow& row : kCounters) {
        Family f(out, row.name, "counter", row.help);
        double value = 0;
        for (const auto& unit : units)
            if (counter(unit, row.key, value)) f.sample({{"data_id", id(unit)}}, value);
    }
    {
        // The runner's, not the unit's: the same figure in every unit's row.
        Family f(out, "zel_output_lines_dropped_total", "counter",
                 "The runner's lines for standard error or the log dropped while nobody read them");
        for (const auto& unit : units) {
            const Json::Value& dropped = unit.stats["outputLinesDropped"];
            if (dropped.isNumeric()) f.sample({{"data_id", id(unit)}}, dropped.asDouble());
        }
    }
    {
        Family f(out, "zel_round_duration_seconds", "gauge", "Duration of the unit's last round");
        double ms = 0;
        for (const auto& unit : units)
            if (counter(unit, "lastRoundMs", ms)) f.sample({{"data_id", id(unit)}}, ms / 1000.0);
    }
    {
        Family f(out, "zel_last_good_round_age_seconds", "gauge", "Time since the unit's last completed round");
        for (const auto& unit : units) {
            const Json::Value& age = unit.stats["lastGoodRoundAgeMs"];
            if (age.isNumeric()) f.sample({{"data_id", id(unit)}}, age.asDouble() / 1000.0);
        }
    }
    {
        Family f(out, "zel_line_up", "gauge", "1 while the unit's serial port is open, 0 while it is down");
        for (const auto& unit : units) {
            const Json::Value& down = unit.stats["line"]["down"];
            if (down.isBool()) f.sample({{"data_id", id(unit)}}, down.asBool() ? 0 : 1);
        }
    }
    return out.str();
}

}  // namespace zelhost::http
