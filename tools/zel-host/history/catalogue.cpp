/*
 * Gathers the signals of all the signal tables into one sorted list and turns a stored record into
 * their numbers. Each kind of table row fills in the same entry: its texts or its unit, and where
 * its bytes lie and how they are read. Decoding then needs only an entry and a record, no longer
 * the tables. Lookups hand out entries of the one shared list, and a signal's index is its
 * position there, so the sorting decides the indexes.
 */
#include "catalogue.h"
#include <algorithm>
#include <cstddef>
#include <map>
#include "signals/encodings.h"
#include "signals/tables.h"
#include "tools/zel-host/presentation.h"
#include "tools/zel-host/reference_text.h"

namespace zelhost::history {

namespace {

// A row with its sort key: 30048 as a whole word gets 3004800, its bit 0 3004801 and its bit 7
// 3004808, so a word comes before its bits and all of them before 30049.
struct Placed {
    long key;  // the reference times 100, plus bit + 1 for a bit of a word
    CatalogueSignal signal;
};

CatalogueSignal::Decode register_decode(signals::Encoding encoding) {
    using D = CatalogueSignal::Decode;
    switch (encoding) {
        case signals::Encoding::Tenths: return D::Tenths;
        case signals::Encoding::SignedTenths: return D::SignedTenths;
        case signals::Encoding::Hundredths: return D::Hundredths;
        case signals::Encoding::Energy: return D::Energy;
        case signals::Encoding::Number:
        case signals::Encoding::Enumeration: break;
    }
    return D::Number;
}

std::vector<CatalogueSignal> build() {
    std::vector<Placed> rows;
    // The reference returned points into rows and holds only until the next add, whose push_back
    // may move the elements; each handler below finishes its entry before that.
    auto add = [&rows](const char* name, signals::PointReference ref) -> CatalogueSignal& {
        Placed placed{static_cast<long>(ref.reference) * 100 + (ref.bit < 0 ? 0 : ref.bit + 1), {}};
        placed.signal.name = name;
        placed.signal.reference = reference_text(static_cast<unsigned>(ref.reference), ref.bit);
        rows.push_back(std::move(placed));
        return rows.back().signal;
    };
    signals::for_each_signal(signals::Overloaded{
        [&](signals::Table, const signals::CoilState& row) {
            CatalogueSignal& s = add(row.name, signals::reference_of(row));
            s.texts = {row.text0, row.text1};
            s.decode = CatalogueSignal::Decode::Byte;
            s.offset = row.source.offset;
        },
        [&](signals::Table, const signals::AlarmPoint& point) {
            CatalogueSignal& s = add(point.name, signals::reference_of(point));
            s.texts = {signals::kNormalText, signals::kAlarmText};
            s.alarm = true;
            if (point.source == signals::AlarmSource::DiscreteInput) {
                // Any byte but 0 is raised, as the snapshot reads it.
                s.decode = CatalogueSignal::Decode::Byte;
                // Each discrete input takes one byte of di, so the index is added as a byte
                // offset.
                s.offset = static_cast<std::uint16_t>(offsetof(zel_Data_t, di) + point.index);
            } else {
                // The other alarm points share one 16-bit word and differ only in the bit that
                // value() shifts out.
                s.decode = CatalogueSignal::Decode::Bit;
                s.offset = static_cast<std::uint16_t>(signals::kReg30048Offset);
                s.bit = point.index;
            }
        },
        [&](signals::Table, const signals::RegisterSignal& row) {
            CatalogueSignal& s = add(row.name, signals::reference_of(row));
            s.decode = register_decode(row.encoding);
            s.offset = row.source.offset;
            if (row.encoding == signals::Encoding::Enumeration) {
                // The position of a text is its code, so the table's order must be kept.
                for (std::size_t i = 0; i < row.texts.count; ++i) s.texts.emplace_back(row.texts.texts[i]);
            } else {
                s.decimals = decimals_of(row.encoding);
                s.unit = quantity_of(row).symbol;
            }
        },
        [&](signals::Table, const signals::FlagBit& row) {
            CatalogueSignal& s = add(row.name, signals::reference_of(row));
            s.texts = {signals::kNotTriggeredText, signals::kTriggeredText};
            s.decode = CatalogueSignal::Decode::Bit;
            s.offset = row.source.offset;
            s.bit = row.bit;
        }});
    // The sort is stable, so rows of equal key stay in the order the tables gave them and the
    // indexes come out the same on every run.
    std::stable_sort(rows.begin(), rows.end(), [](const Placed& a, const Placed& b) { return a.key < b.key; });
    std::vector<CatalogueSignal> signals;
    for (Placed& placed : rows) signals.push_back(std::move(placed.signal));
    return signals;
}

}  // namespace

double CatalogueSignal::value(const zel_Data_t& record) const {
    const std::uint8_t* bytes = record::bytes(record);
    switch (decode) {
        case Decode::Byte:
            // A discrete input is raised by any byte but 0; a coil byte is shown as it is.
            return alarm ? (bytes[offset] != 0 ? 1 : 0) : bytes[offset];
        case Decode::Bit: return (record::le16(record, offset) >> bit) & 1u;
        case Decode::Number: return signals::number(record::le16(record, offset));
        case Decode::Tenths: return signals::tenths(record::le16(record, offset));
        case Decode::SignedTenths: return signals::signed_tenths(record::le16(record, offset));
        case Decode::Hundredths: return signals::hundredths(record::le16(record, offset));
        // The count spans two words, four bytes from offset on.
        case Decode::Energy:
            return signals::energy(record::le16(record, offset), record::le16(record, offset + 2u));
    }
    return 0;
}

// Built at the first call and not changed afterwards, so pointers and references to its entries
// stay valid.
const std::vector<CatalogueSignal>& catalogue() {
    static const std::vector<CatalogueSignal> signals = build();
    return signals;
}

// The map holds indexes into catalogue(); of two entries with the same name, emplace keeps the
// first.
const CatalogueSignal* find_signal(const std::string& name) {
    static const std::map<std::string, std::size_t> byName = [] {
        std::map<std::string, std::size_t> names;
        for (std::size_t i = 0; i < catalogue().size(); ++i) names.emplace(catalogue()[i].name, i);
        return names;
    }();
    const auto found = byName.find(name);
    return found == byName.end() ? nullptr : &catalogue()[found->second];
}

// Works by the address, so signal must be an element of catalogue() itself, not a copy of one.
std::size_t index_of(const CatalogueSignal& signal) { return static_cast<std::size_t>(&signal - catalogue().data()); }

}  // namespace zelhost::history
