// Child processes: their streams, their end, the emulator prefix, and that each is reaped.
#include <gtest/gtest.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include "tools/process/child_process.h"

namespace {

using namespace std::chrono_literals;
using tools::ChildProcess;

// The children here are the build machine's own /bin/sh: no emulator in front of them
// unless a test puts one there.
class ChildProcessTest : public ::testing::Test {
protected:
    // The value is copied into a string because the pointer from getenv may not survive the change
    // to the environment.
    void SetUp() override {
        if (const char* value = std::getenv("ZEL_TEST_EMULATOR")) saved_ = value;
        unsetenv("ZEL_TEST_EMULATOR");
    }
    void TearDown() override {
        // Also undoes what a test itself set, so that it does not reach later tests in the same
        // process.
        if (saved_) setenv("ZEL_TEST_EMULATOR", saved_->c_str(), 1);
        else unsetenv("ZEL_TEST_EMULATOR");
    }
    static std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }
    // True once nothing of that id is left to reap or signal.
    static bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

private:
    // Empty when the variable was not set, which differs from set to an empty string and is
    // restored differently.
    std::optional<std::string> saved_;
};

TEST_F(ChildProcessTest, StreamsAndExitStatus) {
    // A null out or err marks the large row, where 300000 bytes are expected. A child ended by a
    // signal reports 128 plus its number, so SIGTERM (15) gives 143.
    struct Row {
        const char* name;
        const char* script;
        ChildProcess::Errors errors;
        int exit;
        const char* out;  // standard output, all of it
        const char* err;  // standard error as the parent saw it
    };
    const Row rows[] = {
        {"both streams", "echo one; echo two >&2; echo three; exit 3", ChildProcess::Errors::Pipe, 3, "one\nthree\n",
         "two\n"},
        {"no line end", "printf partial", ChildProcess::Errors::Pipe, 0, "partial", ""},
        {"errors discarded", "echo e >&2; echo o", ChildProcess::Errors::Discard, 0, "o\n", ""},
        {"ended by a signal", "kill -TERM $$", ChildProcess::Errors::Pipe, 128 + SIGTERM, "", ""},
        // More than a pipe holds: waiting must read while it waits, or both block for ever.
        {"more than a pipe holds", "head -c 300000 /dev/zero | tr '\\0' x; head -c 300000 /dev/zero >&2",
         ChildProcess::Errors::Pipe, 0, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChildProcess child(sh(row.script), row.errors);
        // The wait comes before any stream is read, so the output must have been collected during
        // it.
        ASSERT_EQ(child.wait_exit(10s), row.exit);
        EXPECT_TRUE(child.stdout_ended());
        const std::string out = child.take_stdout();
        if (row.out) EXPECT_EQ(out, row.out);
        else EXPECT_EQ(out, std::string(300000, 'x'));
        if (row.err) EXPECT_EQ(child.stderr_text(), row.err);
        else EXPECT_EQ(child.stderr_text().size(), 300000u);
        // A child that has ended but was not reaped still answers kill(pid, 0), so this shows that
        // wait_exit() reaped it.
        EXPECT_TRUE(gone(child.pid()));
    }
}

TEST_F(ChildProcessTest, LinesInOrderFromEachStream) {
    ChildProcess child(sh("echo one; echo two >&2; echo three; echo four >&2"));
    // Standard error is read first although "one" was written earlier: waiting on one stream must
    // not lose or hand out lines of the other.
    EXPECT_EQ(child.stderr_line(), "two");
    EXPECT_EQ(child.stdout_line(), "one");
    EXPECT_EQ(child.stdout_line(), "three");
    EXPECT_EQ(child.stderr_line(), "four");
    EXPECT_EQ(child.stdout_line(), std::nullopt);  // ended
    // The full text is still there after its lines were taken one by one.
    EXPECT_EQ(child.stderr_text(), "two\nfour\n");
}

TEST_F(ChildProcessTest, AnswersWhatItIsSent) {
    ChildProcess child(sh("while read line; do echo \"got $line\"; done; echo bye"));
    for (const char* word : {"alpha", "beta"}) {
        // The shell's read needs a line end while its input stays open, so a reply proves that
        // write_line() sent one.
        ASSERT_TRUE(child.write_line(word));
        EXPECT_EQ(child.stdout_line(), std::string("got ") + word);
    }
    // End of input finishes the while loop, and only then does the script print "bye".
    child.close_stdin();
    EXPECT_EQ(child.stdout_line(), "bye");
    EXPECT_EQ(child.wait_exit(), 0);
    EXPECT_FALSE(child.write_line("late")) << "its input is closed";
}

TEST_F(ChildProcessTest, ADeadlineEndsTheWaitAndTheChildIsEndedByItsId) {
    pid_t pid = -1;
    {
        // exec puts sleep in the shell's place under the same id, so a signal to pid reaches sleep
        // itself and no grandchild is left behind.
        ChildProcess child(sh("echo started; exec sleep 30"));
        pid = child.pid();
        ASSERT_EQ(child.stdout_line(), "started");
        // No line comes back here either, as at the end of a stream; stdout_ended() tells the two
        // cases apart.
        EXPECT_EQ(child.stdout_line(50ms), std::nullopt);
        EXPECT_FALSE(child.stdout_ended());
        // A wait that runs out returns no status and leaves the child running, as the next check
        // confirms.
        EXPECT_EQ(child.wait_exit(50ms), std::nullopt);
        EXPECT_FALSE(gone(pid));
    }  // killed and reaped here
    EXPECT_TRUE(gone(pid));

    ChildProcess child(sh("exec sleep 30"));
    child.signal(SIGINT);
    EXPECT_EQ(child.wait_exit(), 128 + SIGINT);
    // wait_status() keeps the raw status, which separates a real signal from a plain exit with
    // 130.
    EXPECT_TRUE(WIFSIGNALED(child.wait_status()) && WTERMSIG(child.wait_status()) == SIGINT);

    ChildProcess ended(sh("exec sleep 30"), ChildProcess::Errors::Inherit, SIGTERM);
    ended.end(SIGTERM);
    // Checked right after end(), with the object still alive, so end() itself must have reaped the
    // child.
    EXPECT_TRUE(gone(ended.pid()));
}

TEST_F(ChildProcessTest, TheEmulatorGoesInFront) {
    // The two blanks must not yield an empty word, which env would take for the program's name.
    // The resulting command is env ZEL_BEHIND=emulator /bin/sh -c and the script, so the variable
    // is seen only if the prefix really ran.
    setenv("ZEL_TEST_EMULATOR", "env  ZEL_BEHIND=emulator", 1);  // words split at blanks
    ChildProcess child(sh("echo \"$ZEL_BEHIND\""));
    EXPECT_EQ(child.stdout_line(), "emulator");
    EXPECT_EQ(child.wait_exit(), 0);
}

TEST_F(ChildProcessTest, AProgramThatCannotStartIsAnError) {
    try {
        // The failure must surface in the constructor, with the system's reason, and not as an
        // exit status of the child later.
        ChildProcess child({"/nonexistent/program", "--flag"});
        FAIL() << "started";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot start /nonexistent/program: No such file or directory");
    }
}

}  // namespace
