#pragma once
// The device targets' rig: a device made the way the host makes it, a simulated unit made
// once and put back after each input, the link between them, and the exceptions that the
// plug-in lets reach the host on purpose.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <stdexcept>
#include <vector>
#include <boost/property_tree/exceptions.hpp>
#include <json/value.h>
#include <yaml-cpp/exceptions.h>
#include "fuzz/fuzz_support.h"
#include "tests/support/memory_link.h"
#include "host/SMDSPDevice.h"
#include "host/SPModbus.h"

namespace fuzz {

// A device object from the plug-in's entry, as the host gets it, attached to an
// in-memory link; journal off (it only costs time here). The device cannot be copied (it
// holds a mutex): where an input configures it (settings, map file), the targets keep
// one set up and put its members back one by one (fuzz/kept_device.h).
std::unique_ptr<SMDSPDevice> make_device(support::MemoryLink& link);

// The simulated unit of the device targets: its four 64 Ki tables are made once (filling
// them took most of an input's time), and only what an input changed is put back. An input
// changes the tables in two ways: the target sets a few entries before the device runs
// (set_*), and the device's writes land in the coils and holding registers (seen in the
// requests on their way out, through Link).
class Unit {
public:
    static Unit& shared();

    void set_coil(std::size_t address, std::uint8_t value);
    void set_input(std::size_t address, std::uint8_t value);
    void set_input_register(std::size_t address, std::uint16_t value);
    // A request on its way to the unit: notes the entries a write may change.
    void note_request(const std::uint8_t* frame, std::size_t length);
    // Every table back to all zero; under thorough() it checks that nothing else changed.
    void reset();

    support::MemoryUnit& tables() { return unit_; }

private:
    struct Range {
        std::vector<std::uint8_t>* bits;
        std::vector<std::uint16_t>* words;
        std::size_t first, count;
    };
    void touched(Range range);

    support::MemoryUnit unit_;
    std::vector<Range> touched_;
};

// Puts the unit back when an input is done, however it ends.
struct ResetAtEnd {
    Unit& unit;
    ~ResetAtEnd() { unit.reset(); }
};

// The in-memory link, telling the unit what the device sends it.
class Link : public support::MemoryLink {
public:
    explicit Link(Unit& unit) : unit_(unit) {}
    void send(const std::uint8_t* frame, std::size_t length) override {
        unit_.note_request(frame, length);
        support::MemoryLink::send(frame, length);
    }

private:
    Unit& unit_;
};

// The unit answers whatever the device has sent (a write's echo).
void answer_all(SMDSPDevice& device, Link& link, Unit& unit);
// Host side of a poll round: RefreshStatus, then the unit answers every request.
void run_round(SMDSPDevice& device, Link& link, Unit& unit);

// A poll round's outcome without its exchanges: the record that a round over the unit as
// it is now leaves in a device of this data id (made once per key by a real round on a
// device of its own, with settings {}: key says what the caller set in the unit), and the
// host's restore of a record from its cache, which completes a round with it (history,
// check pass and all). Twelve exchanges through the unit took more than the rest of an
// input in the targets whose subject is what the round's check pass uses, not the poll.
const std::vector<std::uint8_t>& round_record(unsigned int dataId, unsigned int key);
// LoadFromCache of the record: false when the round completion threw to the host.
bool complete_round(SMDSPDevice& device, const std::vector<std::uint8_t>& record);

// Runs f; the exceptions that the plug-in leaves to the host (settings, map file and
// snapshot conversions, the value query) count as a normal outcome. Returns false then.
template <class F>
bool host_call(F&& f) {
    try {
        f();
        return true;
    } catch (const Json::Exception&) {
    } catch (const YAML::Exception&) {
    } catch (const boost::property_tree::ptree_error&) {
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return false;
}

}  // namespace fuzz
