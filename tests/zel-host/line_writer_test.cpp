// The writer of the runner's lines against a reader that stops reading: handing a line
// over never waits, what does not fit is dropped and counted, and one line tells how many
// once the reader reads again; the lines that were written keep their order.
#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include "line_writer.h"

namespace {

// "line 7 ......\n": 100 bytes, the number first.
std::string numbered(int n) {
    std::string line = "line " + std::to_string(n) + " ";
    line.resize(99, '.');
    return line + "\n";
}

TEST(LineWriter, DropsWhatDoesNotFitWhileNobodyReadsAndTellsItOnce) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // The smallest pipe there is, so that it is full after a few lines.
    const int pipeBytes = ::fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(pipeBytes, 0);
    auto writer = std::make_unique<zelhost::LineWriter>(2048, pipeFds[1]);
    // Nobody reads yet: if a hand-over waited for the reader, this loop would never end.
    // Lines are handed over until more were taken than the pipe holds, so that the writer
    // stands in its write, and a line was dropped.
    int pushed = 0, accepted = 0;
    while ((accepted * 100 <= pipeBytes + 100 || accepted == pushed) && pushed < 1000000)
        accepted += writer->push(pipeFds[1], numbered(pushed++)) ? 1 : 0;
    ASSERT_GT(accepted * 100, pipeBytes);
    const int kLines = pushed;
    const std::uint64_t dropped = writer->dropped();
    EXPECT_EQ(dropped, static_cast<std::uint64_t>(kLines - accepted));
    EXPECT_GT(dropped, 0u);
    // An answer waits a while for the lines before it, never for the reader.
    EXPECT_FALSE(writer->flush_for(std::chrono::milliseconds(50)));

    // The reader reads again; after it, a line of the writer comes through.
    std::string text;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    });
    writer->flush();
    EXPECT_TRUE(writer->push(pipeFds[1], numbered(kLines)));
    writer.reset();  // writes what it holds and any last tell
    ::close(pipeFds[1]);
    reader.join();
    ::close(pipeFds[0]);

    // The lines written come in the order given, each whole; the tells of dropped lines
    // sum to the lines missing, and the last line comes through.
    std::size_t at = 0;
    int last = -1, seen = 0;
    std::uint64_t told = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "a line without its end";
        const std::string line = text.substr(at, end - at + 1);
        at = end + 1;
        if (line.rfind("line ", 0) == 0) {
            const int n = std::stoi(line.substr(5));
            EXPECT_GT(n, last);
            EXPECT_EQ(line, numbered(n));
            last = n;
            ++seen;
            continue;
        }
        unsigned long long count = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "zel-host: %llu line", &count), 1) << line;
        EXPECT_EQ(line, "zel-host: " + std::to_string(count) + (count == 1 ? " line" : " lines") +
                            " of output dropped: standard error or the log was not read\n");
        told += count;
    }
    EXPECT_EQ(seen, accepted + 1);
    EXPECT_EQ(last, kLines);
    EXPECT_EQ(told, dropped);
}

}  // namespace
