// The frame trace of a line, from what the master reported of each read and each end:
// the bytes sent, the bytes received and what they were, the silences, the bytes read away.
#include "standin/ExchangeDriver.h"
#include "standin/DeviceState.h"
#include <algorithm>

namespace standin {

void ExchangeDriver::trace(FrameEvent event, std::size_t unit) {
    event.at = std::chrono::system_clock::now();
    event.unit = unit;
    // Over a gateway every frame the master sent or took went under the request's
    // transaction id; the ones the port turned away carry their own.
    const bool frame = event.kind == FrameEvent::Kind::Sent || event.kind == FrameEvent::Kind::Received;
    if (frame && event.transaction < 0 && port_) event.transaction = port_->transaction();
    onFrame(event);
}

// The bytes received so far are traced once they made something: a frame dropped while
// the answer is still awaited, or the end of the attempt. Bytes of the same read behind
// the end were read away; bytes in front of an answer that formed no frame are shown apart.
void ExchangeDriver::trace_read(std::size_t index) {
    if (!heard_.ended) {
        if (heard_.dropped == 0) return;
        FrameEvent event;
        event.kind = FrameEvent::Kind::Received;
        event.bytes.swap(rxTrace_);
        event.outcome = heard_.lastDropped;
        trace(std::move(event), index);
        return;
    }
    const ExchangeEnd& end = heard_.end;
    const std::size_t behind = std::min(end.staleBehind, rxTrace_.size());
    const std::size_t last = rxTrace_.size() - behind;
    std::size_t first = 0;
    if (end.error == ModbusError::None && heard_.resynchronised && end.frameLength < last) {
        first = last - end.frameLength;
        FrameEvent garbage;
        garbage.kind = FrameEvent::Kind::Received;
        garbage.bytes.assign(rxTrace_.begin(), rxTrace_.begin() + static_cast<long>(first));
        garbage.outcome = ModbusError::Garbage;
        trace(std::move(garbage), index);
    }
    FrameEvent event;
    event.kind = FrameEvent::Kind::Received;
    event.bytes.assign(rxTrace_.begin() + static_cast<long>(first), rxTrace_.begin() + static_cast<long>(last));
    event.outcome = end.error;
    rxTrace_.clear();
    trace(std::move(event), index);
    if (behind > 0) {
        FrameEvent stale;
        stale.kind = FrameEvent::Kind::Stale;
        stale.staleBytes = behind;
        stale.behindAnswer = true;
        trace(std::move(stale), index);
    }
}

void ExchangeDriver::trace_end(std::size_t index) {
    if (!onFrame) return;
    FrameEvent event;
    if (rxTrace_.empty()) {
        event.kind = FrameEvent::Kind::Silence;
        event.attempt = attempt_;
        event.attempts = attempts_;
        event.timeoutMs = standin::master(*units_.at(index).device).responseTimeoutMs;
    } else {
        event.kind = FrameEvent::Kind::Received;
        event.bytes.swap(rxTrace_);
        event.outcome = heard_.end.error;
    }
    trace(std::move(event), index);
}

}  // namespace standin
