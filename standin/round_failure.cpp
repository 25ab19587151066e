// A failed round told as a person can act on it: which block, what happened, what to check.
#include "standin/RoundFailure.h"
#include <algorithm>
#include "standin/FrameHeader.h"
#include "standin/FrameTrace.h"

namespace standin {

FailureKind failure_kind(const std::vector<FailedExchange>& failures) {
    bool echo = false, exception = false, collision = false, corrupt = false, port = false, any = false;
    for (const FailedExchange& f : failures) {
        any = true;
        port = port || f.portLost;
        echo = echo || f.echoed;
        for (const FailedAttempt& attempt : f.attempts) {
            const ModbusError e = attempt.error;
            exception = exception || e == ModbusError::Exception;
            collision = collision || e == ModbusError::Collision;
            corrupt = corrupt || corrupted(e);
        }
    }
    // The most telling first: the request handed back explains whatever followed it; an
    // answer of any kind shows that the line itself works.
    if (echo) return FailureKind::Echo;
    if (exception) return FailureKind::Exception;
    if (collision) return FailureKind::Collision;
    if (corrupt) return FailureKind::Corruption;
    if (port) return FailureKind::Port;
    return any ? FailureKind::Silence : FailureKind::None;
}

std::uint8_t first_exception_code(const std::vector<FailedExchange>& failures) {
    for (const FailedExchange& f : failures)
        for (const FailedAttempt& attempt : f.attempts)
            if (attempt.error == ModbusError::Exception) return attempt.exceptionCode;
    return 0;
}

const char* failure_hint(FailureKind kind, std::uint8_t exceptionCode) {
    switch (kind) {
        case FailureKind::Silence: return "no answer: check the slave address, baud rate, wiring and termination";
        case FailureKind::Corruption: return "check baud rate and parity";
        case FailureKind::Echo: return "the adapter echoes what it sends: set serial.localEcho";
        case FailureKind::Exception: return exception_hint(exceptionCode);
        case FailureKind::Collision:
            return "the echo differs from the request: another master on the bus, or an adapter that does not "
                   "echo (then leave serial.localEcho off)";
        case FailureKind::Port: return "the port is gone: check the adapter and its cable";
        case FailureKind::None: break;
    }
    return "";
}

std::string block_text(const std::vector<std::uint8_t>& request) {
    const FrameHeader h = decode_frame(request.data(), request.size(), FrameSide::Request);
    if (!h.hasFunction) return "an empty request";
    const char* name = function_name(h.function);
    std::string text = std::string(name ? name : "unknown function") + " (function " + std::to_string(h.function) + ")";
    if (!h.hasAddress) return text;
    const bool single = h.hasValue;
    text += (single ? " at " : " from ") + reference(h.function, h.address) + " (address " + std::to_string(h.address) + ")";
    if (h.hasCount) text += ", count " + std::to_string(h.count);
    if (h.hasValue) text += ", value " + std::to_string(h.value);
    return text;
}

std::string exception_text(std::uint8_t code) {
    const char* name = exception_name(code);
    return "exception code " + std::to_string(code) + " (" + (name ? name : "unknown") + ")";
}

std::string what_happened(const FailedExchange& f) {
    const auto one = [](const FailedAttempt& attempt) -> std::string {
        return attempt.error == ModbusError::Exception ? exception_text(attempt.exceptionCode)
                                                       : outcome_name(attempt.error);
    };
    const std::size_t n = f.attempts.size();
    bool alike = n > 0;
    for (const FailedAttempt& attempt : f.attempts) alike = alike && attempt == f.attempts.front();
    std::string text;
    if (n == 0) {
        text = "no attempt";
    } else if (alike && f.attempts.front().error == ModbusError::Timeout) {
        text = f.portLost ? "the port was lost" : "no answer after " + std::to_string(n) + (n == 1 ? " attempt" : " attempts");
    } else if (alike) {
        text = one(f.attempts.front());
        if (n > 1) text += " in " + std::to_string(n) + " attempts";
    } else {
        text = std::to_string(n) + " attempts: ";
        for (std::size_t i = 0; i < n; ++i) text += (i ? ", " : "") + one(f.attempts[i]);
    }
    if (f.dropped > 0)
        text += "; " + std::to_string(f.dropped) + (f.dropped == 1 ? " frame" : " frames") +
                " of another slave or request dropped";
    return text;
}

std::string failure_text(const std::vector<FailedExchange>& failures) {
    std::string text;
    for (const FailedExchange& f : failures) {
        if (!text.empty()) text += "; ";
        text += block_text(f.request) + ": " + what_happened(f);
    }
    const FailureKind kind = failure_kind(failures);
    if (kind != FailureKind::None) text += std::string(" | ") + failure_hint(kind, first_exception_code(failures));
    return text;
}

std::string write_failure_text(const FailedExchange& failed, bool answered, bool garbled) {
    const std::string reason = "the unit did not carry the write out: ";
    const auto attempts_that = [&](ModbusError kind) {
        return std::count_if(failed.attempts.begin(), failed.attempts.end(),
                             [kind](const FailedAttempt& attempt) { return attempt.error == kind; });
    };
    // The last exception answered is what the unit said of the write in the end.
    const auto exception = std::find_if(failed.attempts.rbegin(), failed.attempts.rend(), [](const FailedAttempt& a) {
        return a.error == ModbusError::Exception;
    });
    if (exception != failed.attempts.rend())
        return reason + "it answered " + exception_text(exception->exceptionCode) +
               (exception->exceptionCode == kExceptionIllegalDataAddress ? ", it does not hold that register" : "");
    if (failed.dropped_a(ModbusError::Echo)) return reason + "its echo named another address";
    const auto timeouts = attempts_that(ModbusError::Timeout);
    if (timeouts > 0 && !answered) return reason + "no answer (" + std::to_string(timeouts) + " timeouts)";
    if (static_cast<std::size_t>(timeouts) != failed.attempts.size() || failed.dropped > 0 || garbled)
        return reason + "its answer was no valid frame";
    return reason + "its echo did not match the value written";
}

}  // namespace standin
