#pragma once
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// Captures what goes to std::cout while it lives; lines() splits it at newlines.
class CoutLines {
public:
    CoutLines() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~CoutLines() { std::cout.rdbuf(previous_); }
    CoutLines(const CoutLines&) = delete;
    CoutLines& operator=(const CoutLines&) = delete;

    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(buffer_.str());
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }
    // Starts over, so a test can look at one call's lines.
    void clear() { buffer_.str(std::string()); }

private:
    std::ostringstream buffer_;
    std::streambuf* previous_;
};
