// The commands of standard input, carried out on the unit's line thread.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>
#include <json/reader.h>
#include "control/write_exchange.h"
#include "control/command_ids.h"
#include "standin/DeviceState.h"
#include "standin/FrameHeader.h"
#include "standin/Journal.h"
#include "refusal_tap.h"
#include "runner.h"
#include "signals/value_query.h"
#include "text_rules.h"

namespace zelhost {

bool is_write(int command) {
    return command == control::kWriteRegister || command == control::kWriteRegisters ||
           command == control::kWriteSetpoint || command == control::kWriteRelay;
}

namespace {

constexpr int kOutputCapacity = 64 * 1024;

// "DeviceIoControl(801)": how an answer and a log line name the call.
std::string call_name(int command) { return "DeviceIoControl(" + std::to_string(command) + ")"; }

Json::Value reply(const char* name, const Unit& unit) {
    Json::Value answer;
    answer["cmd"] = name;
    answer["unit"] = unit.config.dataId;
    return answer;
}

Json::Value failed(Json::Value answer, const std::string& error) {
    answer["ok"] = false;
    answer["error"] = error;
    return answer;
}

// An answer that has no data to give: before the unit's first completed round every value
// of the plug-in is a zero of an empty record, and must not be taken for the unit's.
Json::Value no_data(Json::Value answer, const Unit& unit) {
    answer["noData"] = true;
    return failed(std::move(answer), unit_name(unit) + ": no data yet (" +
                                         signals::kNotReadyText + "): no round completed");
}

}  // namespace

// Only a round and a write make exchanges; every other command is answered beside the
// rounds, never behind one.
bool needs_line(const Command& command) {
    return command.kind == Command::Kind::Poll || (command.kind == Command::Kind::Control && is_write(command.control));
}

bool is_text(const std::string& bytes) {
    for (std::size_t i = 0, n; i < bytes.size(); i += n) {
        n = utf8_length_at(bytes, i);
        if (n == 0) return false;
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

namespace {
// A count per exception code, as an object of the codes that occurred ("4": 3).
template <std::size_t N>
Json::Value by_exception_code(const std::uint32_t (&counts)[N]) {
    Json::Value byCode(Json::objectValue);
    for (std::size_t code = 0; code < N; ++code)
        if (counts[code] != 0) byCode[std::to_string(code)] = counts[code];
    return byCode;
}
}  // namespace

Json::Value counters_json(const standin::ModbusCounters& c, const standin::RoundCounters& rounds) {
    Json::Value out;
    out["requests"] = c.requests;
    out["good"] = c.good;
    out["timeouts"] = c.timeouts;
    out["crcErrors"] = c.crcErrors;
    out["exceptions"] = c.exceptions;
    out["exceptionsByCode"] = by_exception_code(c.exceptionByCode);
    // Busy and the like are asked again (see standin::retryable): the retries by exception code.
    out["retriesByExceptionCode"] = by_exception_code(c.retriesAfterException);
    out["otherBadFrames"] = c.otherBadFrames();
    Json::Value other;
    other["otherSlave"] = c.otherSlave;
    other["otherFunction"] = c.otherFunction;
    other["badByteCount"] = c.badByteCount;
    other["badEcho"] = c.badEcho;
    other["truncated"] = c.truncated;
    other["overlong"] = c.overlong;
    other["garbage"] = c.garbage;
    other["otherTransaction"] = c.otherTransaction;
    out["otherBad"] = other;
    out["staleBytes"] = c.stale;
    out["collisions"] = c.collisions;
    out["refused"] = c.refused;
    out["roundsCompleted"] = static_cast<Json::UInt64>(rounds.completed);
    out["roundsAbandoned"] = static_cast<Json::UInt64>(rounds.abandoned);
    out["lastRoundMs"] = rounds.lastRoundMs;
    return out;
}

void Runner::execute(Unit& unit, const Command& command) {
    Json::Value answer;
    try {
        switch (command.kind) {
            case Command::Kind::Poll: answer = run_poll(unit); break;
            case Command::Kind::Snapshot:
                // The snapshot object carries the plug-in's numbers to the last digit.
                post_event({Event::Kind::Text, {}, Output::compact(run_snapshot(unit), Output::kExactDigits) + "\n"});
                return;
            case Command::Kind::Control: answer = run_control(unit, command); break;
            case Command::Kind::Result: answer = run_result(unit); break;
            case Command::Kind::Value: answer = run_value(unit, command.valueName); break;
            case Command::Kind::Stats: answer = unit_stats(unit); break;
            case Command::Kind::Quit: break;  // the event loop ends the runner itself
        }
    } catch (...) {
        // Whatever the plug-in threw that is no std::exception: the line thread goes on.
        answer = failed(reply(command.name.c_str(), unit), "the plug-in raised an unknown exception");
    }
    post_event({Event::Kind::Answer, answer, {}});
}

Json::Value Runner::run_poll(Unit& unit) {
    const standin::RoundResult result = unit.line->poll(unit.index);
    Json::Value answer = reply("poll", unit);
    answer["round"] = static_cast<Json::UInt64>(result.round);
    answer["ok"] = result.ok;
    answer["durationMs"] = result.durationMs;
    answer["lastError"] = static_cast<int>(standin::master(*unit.master).last_error());
    if (!result.error.empty()) answer["error"] = result.error;
    // The failed blocks, what happened and what to check, as the failed-round line says it.
    if (!result.failures.empty()) answer["failure"] = standin::failure_text(result.failures);
    answer["counters"] = counters_json(standin::counters(*unit.master), unit.line->rounds(unit.index));
    return answer;
}

// The snapshot-object command hands out the address of the device's snapshot object; it is
// copied right there, under the plug-in lock that every device call holds, so no round
// rebuilds it meanwhile. The copy holds the very same values as the snapshot text. Null
// when the device gives none.
Json::Value Runner::snapshot_object(Unit& unit) {
    try {
        return unit.line->query([&] {
            void* out[1] = {nullptr};
            int actual = 0;
            const int result = unit.device->DeviceIoControl(control::kSnapshotObject, nullptr, 0, out,
                                                            static_cast<int>(sizeof out), actual);
            std::cout.flush();
            if (result != 0 || actual != static_cast<int>(sizeof out) || out[0] == nullptr) return Json::Value();
            const Json::Value& live = *static_cast<const Json::Value*>(out[0]);
            return live.isObject() ? live : Json::Value();
        });
    } catch (const std::exception& e) {
        output_.note("zel-host: " + unit_name(unit) + ": " + call_name(control::kSnapshotObject) +
                     " raised: " + e.what());
        return Json::Value();
    }
}

// The snapshot-text command; a buffer too small is told the size it needs, and the call
// made again. Answered as "text", byte for byte, and parsed as "snapshot". Before any data,
// only that there is none: the plug-in's text of an empty record looks like a unit at rest.
Json::Value Runner::run_snapshot(Unit& unit) {
    Json::Value answer = reply("snapshot", unit);
    const DataFacts facts = data_facts(unit);
    if (!has_data(facts)) return no_data(answer, unit);
    if (facts.completedRounds == 0) answer["fromCache"] = true;
    std::vector<char> out(kOutputCapacity);
    try {
        for (int attempt = 0; attempt < 2; ++attempt) {
            int actual = 0;
            const int result = unit.line->query([&] {
                return unit.device->DeviceIoControl(control::kSnapshotText, nullptr, 0, out.data(),
                                                    static_cast<int>(out.size()), actual);
            });
            answer["result"] = result;
            if (result == -1 && actual > static_cast<int>(out.size())) {
                out.resize(static_cast<std::size_t>(actual));
                continue;
            }
            if (result != 0)
                return failed(answer, "command " + std::to_string(control::kSnapshotText) + " gave " + std::to_string(result));
            std::string snapshot(out.data(), static_cast<std::size_t>(std::min<int>(actual, static_cast<int>(out.size()))));
            answer["ok"] = true;
            answer["text"] = snapshot;
            Json::CharReaderBuilder builder;
            std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
            Json::Value object;
            std::string errors;
            if (reader->parse(snapshot.data(), snapshot.data() + snapshot.size(), &object, &errors) && object.isObject())
                answer["snapshot"] = object;
            else
                answer["snapshotError"] = "the text is no JSON object: " + errors;
            return answer;
        }
        return failed(answer, "the snapshot kept growing");
    } catch (const std::exception& e) {
        const std::string operation = call_name(control::kSnapshotText);
        output_.note("zel-host: " + unit_name(unit) + ": " + operation + " raised: " + e.what());
        return failed(answer, operation + " raised: " + e.what());
    }
}

int Runner::write_outcome(Unit& unit) {
    std::int32_t outcome = 0;
    int actual = 0;
    unit.line->query([&] {
        return unit.device->DeviceIoControl(control::kOutcomeQuery, nullptr, 0, &outcome, sizeof outcome, actual);
    });
    return actual == static_cast<int>(sizeof outcome) ? outcome : -1;
}

// A command the plug-in refuses answers "ok": false and the plug-in's reason, from the
// line it logs for the refusal; the result, outActual and outcome beside it as they came.
Json::Value Runner::run_control(Unit& unit, const Command& command) {
    Json::Value answer = reply("control", unit);
    answer["command"] = command.control;
    const std::string operation = call_name(command.control);
    try {
        std::vector<char> out(kOutputCapacity);
        int actual = 0;
        const bool write = is_write(command.control);
        RefusalWatch refusal(command.control);
        auto control = [&] {
            return unit.device->DeviceIoControl(command.control, command.input.empty() ? nullptr : command.input.data(),
                                                static_cast<int>(command.input.size()), out.data(),
                                                static_cast<int>(out.size()), actual);
        };
        // A write makes its exchange on the line thread; every other command (the outcome
        // query, the snapshots, a number handed on to the host) makes none, and is called
        // here under the plug-in lock, between two device calls of the line.
        const int result = write ? unit.line->call(unit.index, control) : unit.line->query(control);
        std::cout.flush();
        answer["ok"] = !refusal.reason();
        answer["result"] = result;
        answer["outActual"] = actual;
        const std::size_t shown = static_cast<std::size_t>(std::max(0, std::min<int>(actual, static_cast<int>(out.size()))));
        const std::string output(out.data(), shown);
        if (is_text(output)) answer["output"] = output;
        else answer["outputHex"] = standin::hex(reinterpret_cast<const unsigned char*>(output.data()), output.size());
        // The exchange of a write is over here: the echo came, or every attempt timed out.
        if (write) answer["outcome"] = write_outcome(unit);
        if (refusal.reason()) {
            answer["error"] = *refusal.reason();
        } else if (write && !unit.line->raised().empty()) {
            answer["error"] = unit.line->raised();
        } else if (write && answer["outcome"].asInt() == control::kWriteFailed) {
            if (const standin::ExchangeRecord* exchange = unit.line->last_exchange(unit.index))
                answer["error"] = standin::write_failure_text(exchange->failed, exchange->answered, exchange->garbled);
        }
    } catch (const std::exception& e) {
        output_.note("zel-host: " + unit_name(unit) + ": " + operation + " raised: " + e.what());
        return failed(answer, operation + " raised: " + e.what());
    }
    return answer;
}

Json::Value Runner::run_result(Unit& unit) {
    Json::Value answer = reply("result", unit);
    try {
        answer["outcome"] = write_outcome(unit);
        answer["ok"] = true;
    } catch (const std::exception& e) {
        return failed(answer, call_name(control::kOutcomeQuery) + " raised: " + e.what());
    }
    return answer;
}

Json::Value Runner::run_value(Unit& unit, const std::string& name) {
    Json::Value answer = reply("value", unit);
    answer["name"] = name;
    try {
        const float value = unit.line->query([&] { return unit.device->Get_Value(0, name); });
        answer["ok"] = true;
        answer["value"] = value;
    } catch (const std::out_of_range& e) {
        // The device's way of saying why there is no value.
        answer["message"] = e.what();
        if (std::strcmp(e.what(), signals::kNotReadyText) == 0) return no_data(answer, unit);
        answer["ok"] = true;
    } catch (const std::exception& e) {
        return failed(answer, std::string("Get_Value raised: ") + e.what());
    }
    return answer;
}

// From the command thread: copies taken under the locks the line thread writes under.
Json::Value Runner::unit_stats(Unit& unit) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const standin::ModbusCounters counters = unit.line->query([&] { return standin::counters(*unit.master); });
    const standin::UnitHealth health = unit.line->health(unit.index);
    const standin::PortStatus port = unit.line->port_status();
    const auto now = standin::SerialLine::Clock::now();
    auto from_now = [now](standin::SerialLine::Clock::time_point at) {
        return static_cast<Json::Int64>(std::max<long long>(0, duration_cast<milliseconds>(at - now).count()));
    };
    Json::Value answer = reply("stats", unit);
    answer["ok"] = true;
    answer["slave"] = unit.master->slaveAddress_;
    answer["port"] = unit.line->settings().port;
    answer["counters"] = counters_json(counters, unit.line->round_counters(unit.index));
    answer["state"] = health.backingOff ? "backingOff" : "answering";
    answer["failedRoundsInARow"] = health.failedInARow;
    if (health.backingOff) {
        answer["pauseMs"] = static_cast<Json::Int64>(health.pause.count());
        answer["nextTryMs"] = from_now(health.nextTry);
    }
    Json::Value line;
    line["down"] = port.down;
    line["losses"] = static_cast<Json::UInt64>(port.losses);
    line["reopenAttempts"] = static_cast<Json::UInt64>(port.reopenAttempts);
    if (!port.problem.empty()) line["problem"] = port.problem;
    if (port.down) line["nextReopenMs"] = from_now(port.nextReopen);
    answer["line"] = line;
    // The runner's lines, not the unit's: the same figure in every unit's answer.
    answer["outputLinesDropped"] = static_cast<Json::UInt64>(output_.lines_dropped());
    return answer;
}

}  // namespace zelhost
