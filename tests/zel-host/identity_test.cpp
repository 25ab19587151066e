// The plug-in's ident read from the file, and what --version makes of it.
#include <gtest/gtest.h>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include "identity.h"
#include "zel_version.h"

namespace {

// The digest has to stay at the end: the version test finds its place by counting back from the
// end of this string.
const std::string kIdent = "zel.so " ZEL_VERSION " commit " ZEL_COMMIT " host-api " ZEL_HOST_API;

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
// which the callers' asserts catch.
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file of the test's own, removed at the end.
struct ScratchFile {
    // The process id keeps parallel test runs apart, the counter the files within one run. The
    // stream is a temporary, closed at the end of its statement, so the bytes are on file before a
    // reader opens it.
    explicit ScratchFile(const std::string& bytes)
        : path(::testing::TempDir() + "ident-" + std::to_string(::getpid()) + "-" + std::to_string(++count)) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~ScratchFile() { std::remove(path.c_str()); }
    std::string path;
    static inline int count = 0;
};

// The prefix keeps a successful read from ever equalling an expected message. Exceptions of
// another type pass through and fail the test.
std::string read_error(const std::string& path) {
    try {
        return "read: " + zelhost::read_plugin_ident(path);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

TEST(PluginIdent, IsReadFromTheBuiltPluginWithoutLoadingIt) {
    EXPECT_EQ(zelhost::read_plugin_ident(ZEL_PLUGIN_PATH), kIdent);
}

TEST(PluginIdent, EachDamageIsNamed) {
    const std::string plugin = file_bytes(ZEL_PLUGIN_PATH);
    // Makes the fixed offsets and cuts below lie inside the file.
    ASSERT_GT(plugin.size(), 4096u);
    std::string otherClass = plugin;
    // Byte 4 of an ELF file is its class: 1 for 32 bits, 2 for 64.
    otherClass[4] = 3;  // neither 32 nor 64 bits
    std::string noSectionTable = plugin;
    // e_shoff to zero: both classes keep it inside the first 0x30 bytes.
    for (std::size_t i = (plugin[4] == 2 ? 0x28 : 0x20), n = (plugin[4] == 2 ? 8 : 4); n > 0; --n, ++i) noSectionTable[i] = 0;
    // Each row breaks one thing, so the message shows which check caught it. The first 64 bytes
    // still carry a valid start, so that row must fail as truncated and not as no ELF file.
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } rows[] = {
        {"text", "zel.so 1.0.0 commit 0 host-api 0\n", "not an ELF file"},
        {"empty", "", "not an ELF file"},
        {"header only", plugin.substr(0, 64), "truncated ELF file"},
        {"cut before the section headers", plugin.substr(0, plugin.size() - 256), "truncated ELF file"},
        {"unknown class", otherClass, "unknown ELF class or byte order"},
        {"no section headers", noSectionTable, "no section headers"},
    };
    for (const auto& row : rows) {
        ScratchFile file(row.bytes);
        // Messages begin with the path, so whoever reads one knows which file was meant.
        EXPECT_EQ(read_error(file.path), file.path + ": " + row.message) << row.name;
    }
    EXPECT_EQ(read_error("/nonexistent/zel.so"), "/nonexistent/zel.so: cannot be read");
    // An ELF file of another program: this test itself carries no ident.
    EXPECT_EQ(read_error("/proc/self/exe"), "/proc/self/exe: no .zel_ident section: not a zel.so of this project");
}

TEST(VersionText, NamesRunnerAndPluginAndAPluginOfOtherHostHeaders) {
    std::string text;
    ASSERT_TRUE(zelhost::version_text(ZEL_PLUGIN_PATH, text));
    EXPECT_EQ(text, zelhost::runner_ident() + "\n" + kIdent + " (" + ZEL_PLUGIN_PATH + ")\n");
    EXPECT_EQ(zelhost::runner_ident(), "zel-host " ZEL_VERSION " commit " ZEL_COMMIT " host-api " ZEL_HOST_API);

    // The same plug-in as if built against other host headers: its digest replaced.
    std::string plugin = file_bytes(ZEL_PLUGIN_PATH);
    const std::size_t at = plugin.find(kIdent);
    ASSERT_NE(at, std::string::npos);
    const std::string digest = ZEL_HOST_API;
    // The new digest is as long as the old one, so no offset in the ELF file moves and the ident
    // section can still be found.
    plugin.replace(at + kIdent.size() - digest.size(), digest.size(), std::string(digest.size(), 'f'));
    ScratchFile other(plugin);
    // Other host headers are reported but are no failure: the result is still true, with one more
    // line in the text.
    ASSERT_TRUE(zelhost::version_text(other.path, text));
    EXPECT_NE(text.find("host-api " + std::string(digest.size(), 'f') + " (" + other.path + ")\n"), std::string::npos) << text;
    EXPECT_NE(text.find("zel-host: the plug-in was built against other host interface headers\n"), std::string::npos);

    ScratchFile notPlugin("#!/bin/sh\n");
    // A file that cannot be read as a plug-in gives false, yet the text still names the runner and
    // the reason. It replaces what the earlier call left in the same string.
    EXPECT_FALSE(zelhost::version_text(notPlugin.path, text));
    EXPECT_EQ(text, zelhost::runner_ident() + "\nzel.so: " + notPlugin.path + ": not an ELF file\n");
}

}  // namespace
