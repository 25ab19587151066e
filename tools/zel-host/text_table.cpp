#include "text_table.h"
#include <algorithm>
#include <sstream>
#include <utility>
#include <vector>
#include "decimal_text.h"

namespace zelhost {

namespace {

constexpr std::size_t kAlignedName = 40;  // columns

// Both ends belong to the range.
struct Range {
    char32_t first, last;
};

// East Asian Wide and Fullwidth blocks (Unicode EastAsianWidth W and F).
constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x20000, 0x3FFFD},
};

bool wide(char32_t c) {
    for (const Range& r : kWide)
        if (c >= r.first && c <= r.last) return true;
    return false;
}

// Text already wider than the column comes back whole; without the test the unsigned subtraction
// would wrap to a huge count.
std::string pad(const std::string& text, std::size_t width) {
    const std::size_t used = display_width(text);
    return text + std::string(width > used ? width - used : 0, ' ');
}

}  // namespace

std::string value_text(const Json::Value& value) {
    if (value.isString()) return value.asString();
    if (value.isBool()) return value.asBool() ? "true" : "false";
    if (value.isNull()) return "null";
    if (value.isNumeric()) {
        std::ostringstream out;
        // Seven significant digits in all, not after the point: 3054198.96 would come out as
        // 3054199, which is why rows with known decimals take the other overload.
        out.precision(7);  // the values are 32-bit floats at heart: 25.3, not 25.299999237
        out << value.asDouble();
        return out.str();
    }
    // Only arrays and objects get this far.
    return "(" + std::to_string(value.size()) + " members)";
}

std::string value_text(const Json::Value& value, const SignalRow& format) {
    if (!value.isNumeric() || value.isBool() || format.decimals < 0) return value_text(value);
    return decimal_text(value.asDouble(), format.decimals) + (format.unit.empty() ? "" : " " + format.unit);
}

std::size_t display_width(const std::string& text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many continuation bytes follow. For E5 AE A4 that is two: 0x5,
        // then 0x16E, then 0x5BA4, which lies in 4E00..9FFF and so counts two columns.
        int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        char32_t c = extra == 0 ? lead : extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F : lead & 0x07;
        ++i;
        // The bound on i ends a character cut off at the end of the text, which still counts by
        // the bits it has.
        for (; extra > 0 && i < text.size(); --extra, ++i)
            c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        width += wide(c) ? 2 : 1;
    }
    return width;
}

std::string raw_text(const SignalRow& row) {
    if (row.raw.empty()) return "";
    std::string text = "raw";
    for (std::uint16_t value : row.raw) text += " " + std::to_string(value);
    if (!row.scale.empty()) text += " " + row.scale;
    // The code beside its text, and every code, for whoever writes it.
    if (!row.codes.empty()) {
        text += " | " + row.codesWrittenBy + " writes the code:";
        for (std::size_t code = 0; code < row.codes.size(); ++code)
            text += (code ? ", " : " ") + std::to_string(code) + " " + row.codes[code];
    }
    return text;
}

std::string signal_table(const std::vector<SignalRow>& rows) {
    std::size_t referenceWidth = 0, nameWidth = 0, valueWidth = 0;
    std::vector<std::string> values;
    for (const SignalRow& row : rows) {
        // Kept at the row's own index, so that the second pass prints exactly the text measured
        // here.
        values.push_back(value_text(row.value, row));
        referenceWidth = std::max(referenceWidth, row.reference.size());
        // A few names carry their register's whole bit legend: they must not push every
        // value off the screen, so they alone stay out of line.
        if (display_width(row.name) <= kAlignedName) nameWidth = std::max(nameWidth, display_width(row.name));
        // Nothing follows the value in a row without raw values, so a long text there need not
        // widen the column for the others.
        if (!row.raw.empty()) valueWidth = std::max(valueWidth, display_width(values.back()));
    }
    std::ostringstream out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SignalRow& row = rows[i];
        std::string line = std::string(row.active ? "! " : "  ") + pad(row.reference, referenceWidth) + "  " +
                           pad(row.name, nameWidth) + "  " + pad(values[i], valueWidth) + "  " + raw_text(row);
        // Padding before an empty raw column would leave trailing blanks. For a line of blanks
        // only, npos + 1 wraps to 0 and the whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << '\n';
    }
    return out.str();
}

std::string alarm_table(const std::vector<SignalRow>& rows) {
    std::size_t referenceWidth = 0, nameWidth = 0;
    for (const SignalRow& row : rows)
        if (row.alarm) {
            referenceWidth = std::max(referenceWidth, row.reference.size());
            // No kAlignedName limit here: the longest alarm name sets the column, however long it
            // is.
            nameWidth = std::max(nameWidth, display_width(row.name));
        }
    std::ostringstream out;
    for (const SignalRow& row : rows)
        if (row.alarm)
            out << (row.active ? "! " : "  ") << pad(row.reference, referenceWidth) << "  " << pad(row.name, nameWidth)
                << "  " << (row.active ? "alarm" : "normal") << '\n';
    return out.str();
}

}  // namespace zelhost
