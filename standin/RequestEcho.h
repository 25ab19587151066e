#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace standin {

// The adapter's echo of a request. Many 2-wire RS-485 adapters hand back every byte the
// master sends, ahead of the unit's answer. With serial.localEcho the line takes that
// echo off and compares it byte for byte (a difference is a bus collision); without it,
// the first bytes back are only watched, so that a failed round can say that its read
// requests came back as they went out.
class RequestEcho {
public:
    // A request went out. take: its echo comes first and is taken off; otherwise the
    // first bytes are only compared with it.
    void expect(const std::uint8_t* request, std::size_t length, bool take);
    // Bytes that came back, in order: how many at their front are the echo, taken off (0
    // when not taking, or once the echo is complete). A byte that differs from the request
    // ends the echo as a collision.
    std::size_t take(const std::uint8_t* data, std::size_t length);

    // Taking, and the echo is not complete yet: what comes is not the answer.
    bool awaiting() const { return take_ && !differs_ && matched_ < request_.size(); }
    // Taking, and a byte of the echo differed from the request.
    bool collided() const { return take_ && differs_; }
    // Not taking, the request a read, and the bytes that came first were exactly it. A
    // write's echo equals its answer (functions 5 and 6): only a read tells them apart.
    bool heard_request() const { return !take_ && read_ && matched_ == request_.size() && !request_.empty(); }
    // The echo, complete (for the trace).
    const std::vector<std::uint8_t>& request() const { return request_; }

private:
    std::vector<std::uint8_t> request_;
    std::size_t matched_ = 0;  // bytes of the echo that came as sent
    bool take_ = false;
    bool read_ = false;
    bool differs_ = false;
};

}  // namespace standin
