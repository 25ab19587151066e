// The set-point and relay tables of docs/commands.md, row by row against the tables the
// plug-in runs on, so that what integrators read cannot drift from what the unit is sent.
#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "control/relays.h"
#include "control/setpoints.h"
#include "signals/tables.h"

namespace {

using Cells = std::vector<std::string>;

// Cuts blanks only, so a tab or carriage return stays in the cell and makes its comparison fail. A
// cell of blanks alone gives "".
std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A cell is taken only when its closing bar is found: "| a | b |" gives "a" and "b", and text
// after the last bar is dropped. An empty line gives no cells.
Cells cells_of(const std::string& line) {
    Cells cells;
    std::size_t at = 1;  // past the opening bar
    for (std::size_t bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1)
        cells.push_back(trimmed(line.substr(at, bar - at)));
    return cells;
}

// The rows of the one table under `header` (its exact heading row).
std::vector<Cells> readme_table(const std::string& header) {
    std::ifstream file(ZEL_SOURCE_DIR "/docs/commands.md");
    // Not an ASSERT, which needs a function returning void; without the file the result is empty
    // and the callers' row count check fails.
    EXPECT_TRUE(file.good()) << "no docs/commands.md";
    std::vector<Cells> rows;
    int tables = 0;
    bool inside = false;
    for (std::string line; std::getline(file, line);) {
        // The whole line must match, trailing blanks included. A second copy would add its rows to
        // the same list, which the count of tables reports.
        if (line == header) {
            ++tables;
            inside = true;
            std::getline(file, line);  // the |---| row
            continue;
        }
        // The first line without a leading bar ends the table, so later tables under other
        // headings are not collected.
        if (inside && line.rfind("|", 0) == 0) rows.push_back(cells_of(line));
        else inside = false;
    }
    EXPECT_EQ(tables, 1) << "the table stands once: " << header;
    return rows;
}

// A number cell, wholly a number.
double number(const std::string& cell) {
    char* end = nullptr;
    const double value = std::strtod(cell.c_str(), &end);
    // The empty cell needs its own test: strtod reads nothing from it and leaves end on the
    // closing zero, as after a full read.
    EXPECT_TRUE(!cell.empty() && *end == '\0') << "not a number: \"" << cell << "\"";
    return value;
}

std::string code(const char* text) { return std::string("`") + text + "`"; }

TEST(ReadmeTables, SetpointsAreTheCodesTable) {
    const std::vector<Cells> rows =
        readme_table("| Signal id | Register | Address | Scale | Range | Resolution | Gating | Snapshot signal |");
    ASSERT_EQ(rows.size(), std::size(control::kSetpoints));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const control::SetpointRow& row = control::kSetpoints[i];
        const Cells& cells = rows[i];
        SCOPED_TRACE(row.signalId);
        ASSERT_EQ(cells.size(), 8u);
        EXPECT_EQ(cells[0], code(row.signalId));
        EXPECT_EQ(number(cells[1]), row.reference);
        EXPECT_EQ(number(cells[2]), row.address());
        EXPECT_EQ(number(cells[3]), row.scale);
        const std::size_t dots = cells[4].find("..");
        ASSERT_NE(dots, std::string::npos) << cells[4];
        EXPECT_DOUBLE_EQ(number(cells[4].substr(0, dots)), row.minimum);
        EXPECT_DOUBLE_EQ(number(cells[4].substr(dots + 2)), row.maximum);
        EXPECT_DOUBLE_EQ(number(cells[5]), 1.0 / row.scale);
        EXPECT_EQ(cells[6], "any mode");  // a set-point is written in every mode
        ASSERT_NE(signals::register_signal_at(row.reference), nullptr);
        EXPECT_EQ(cells[7], signals::register_signal_at(row.reference)->name);
    }
}

TEST(ReadmeTables, RelaysAreTheCodesTable) {
    const std::vector<Cells> rows = readme_table("| Coil | Address | Id writing 0 | Id writing 1 | Gating | Snapshot signal |");
    ASSERT_EQ(rows.size(), std::size(control::kRelays));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const control::RelayRow& row = control::kRelays[i];
        const Cells& cells = rows[i];
        SCOPED_TRACE(row.reference);
        ASSERT_EQ(cells.size(), 6u);
        EXPECT_EQ(cells[0].size(), 5u) << "a coil reference has five digits: " << cells[0];
        EXPECT_EQ(number(cells[0]), row.reference);
        EXPECT_EQ(number(cells[1]), row.address());
        EXPECT_EQ(cells[2], row.idWriting0 ? code(row.idWriting0) : "(none)");
        EXPECT_EQ(cells[3], code(row.idWriting1));
        EXPECT_EQ(cells[4], row.gated ? "manual mode only" : "any mode");
        ASSERT_NE(signals::coil_state_at(row.reference), nullptr);
        EXPECT_EQ(cells[5], signals::coil_state_at(row.reference)->name);
    }
}

}  // namespace
