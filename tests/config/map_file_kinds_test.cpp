// What the map file search and readers make of candidates that are not plain text files:
// FIFOs, links to devices, folders, sockets, oversized files, a byte-order mark.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>
#include <boost/property_tree/ini_parser.hpp>
#include <yaml-cpp/yaml.h>
#include "config/map_file.h"
#include "settings_device.h"

namespace {

// Holds the same two entries as kYaml, one in each section, so a row's outcome can be checked the
// same way whichever form is chosen.
const std::string kIni = "[AI]\n室外温度 = 140800300003,室外温度\n[ALARM]\n模块X-火警 = 140810100012\n";
const std::string kYaml = "AI:\n  室外温度: 140800300003,室外温度\nALARM:\n  模块X-火警: 140810100012\n";
const std::string kBom = "\xEF\xBB\xBF";

// Creates the folders above the path, not the path itself. For "ini/brevia/17.ini" that is
// ini/brevia. mkfifo, symlink and bind do not create missing parents and would fail without it.
void make_dirs(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
}
// ASSERT_EQ leaves only this helper when it fails. The caller runs on, with the failure already
// recorded.
void fifo(const std::string& path) {
    make_dirs(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
}
// The target is stored as given and need not exist. A relative one is resolved from the folder
// holding the link, so a link in ini/ reaches maps/ through "../maps/".
void link_to(const std::string& target, const std::string& path) {
    make_dirs(path);
    std::filesystem::create_symlink(target, path);
}
void folder(const std::string& path) { std::filesystem::create_directories(path); }
// Binding is what creates the name on disk, and closing the descriptor does not remove it. The
// search then meets a socket that nobody listens on.
void unix_socket(const std::string& path) {
    make_dirs(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and one byte less than the array is copied, so the path stays
    // terminated. A longer path would be cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // EXPECT rather than ASSERT, so the descriptor is still closed when bind fails.
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(fd);  // the socket's name stays in the folder
}
// A valid map file padded with comment lines to exactly `size` bytes.
std::string padded(const std::string& text, std::size_t size, const char* comment) {
    // Each full line is 101 bytes: 100 of marker and filler plus the newline. The last line takes
    // the rest. With 84 bytes of text and a size of 300, two lines bring it to 286, and the last
    // has 2 marker bytes, 11 of filler and a newline, 14 in all. The rest must hold at least the
    // marker and the newline, because the filler length is an unsigned subtraction.
    std::string out = text;
    while (out.size() + 101 <= size) out += comment + std::string(100 - std::strlen(comment), 'x') + "\n";
    out += comment + std::string(size - out.size() - std::strlen(comment) - 1, 'x') + "\n";
    return out;
}

// The setup is a callable, so a row only describes its files. Nothing is created until the test
// body runs it. An empty error also means the master is expected to take its settings.
struct KindRow {
    const char* name;
    std::function<void()> setup;            // makes the candidates below ./ini/
    std::vector<std::string> lines;         // the search's lines up to the chosen name
    std::string error;                      // "" or the text the error must contain
    bool stored;                            // the chosen file's entries were read
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KindRow. Without it a failing row would be printed as raw bytes.
void PrintTo(const KindRow& row, std::ostream* out) { *out << row.name; }

// The stream is a temporary, so it is flushed and closed before the function returns and the
// reader sees the whole text.
void write(const std::string& path, const std::string& text) {
    make_dirs(path);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

const KindRow kRows[] = {
    {"FifoIsSkippedAndTheNextTaken",
     [] { fifo("ini/17.ini"); write("ini/zel.ini", kIni); },
     {"skip ini/yaml filename:./ini/17.ini not a regular file", "parse ini/yaml filename:./ini/zel.ini"}, "", true},
    {"FifoAloneIsNoFile",
     [] { fifo("ini/17.yaml"); },
     {"skip ini/yaml filename:./ini/17.yaml not a regular file", "data_id:17 model:zel b ini not found",
      "parse ini/yaml filename:"}, "", false},
    {"LinkToDevZeroIsSkipped",
     [] { link_to("/dev/zero", "ini/17.ini"); write("ini/brevia/17.ini", kIni); },
     {"skip ini/yaml filename:./ini/17.ini not a regular file", "parse ini/yaml filename:./ini/brevia/17.ini"}, "",
     true},
    {"LinkToDevNullIsSkipped",
     [] { link_to("/dev/null", "ini/zel.yaml"); write("ini/zel.ini", kIni); },
     {"skip ini/yaml filename:./ini/zel.yaml not a regular file", "parse ini/yaml filename:./ini/zel.ini"}, "", true},
    {"FoldersAreSkipped",
     [] { folder("ini/17.yaml"); folder("ini/17.ini"); write("ini/zel.yaml", kYaml); },
     {"skip ini/yaml filename:./ini/17.yaml not a regular file",
      "skip ini/yaml filename:./ini/17.ini not a regular file", "parse ini/yaml filename:./ini/zel.yaml"}, "", true},
    {"SocketIsSkipped",
     [] { unix_socket("ini/17.ini"); write("ini/zel.ini", kIni); },
     {"skip ini/yaml filename:./ini/17.ini not a regular file", "parse ini/yaml filename:./ini/zel.ini"}, "", true},
    {"LinkToAFileIsTheFile",
     [] { write("maps/site.ini", kIni); link_to("../maps/site.ini", "ini/17.ini"); },
     {"parse ini/yaml filename:./ini/17.ini"}, "", true},
    {"LinkToNothingIsNoFile",
     [] { link_to("../maps/gone.ini", "ini/17.ini"); write("ini/zel.ini", kIni); },
     {"parse ini/yaml filename:./ini/zel.ini"}, "", true},
    {"IniOfExactly4MiBIsRead",
     [] { write("ini/17.ini", padded(kIni, config::kMaxMapFileBytes, "; ")); },
     {"parse ini/yaml filename:./ini/17.ini"}, "", true},
    {"IniOver4MiBIsRefused",
     [] { write("ini/17.ini", padded(kIni, config::kMaxMapFileBytes + 1, "; ")); },
     {"parse ini/yaml filename:./ini/17.ini"}, "./ini/17.ini: file is larger than 4 MiB", false},
    {"YamlOver4MiBIsRefused",
     [] { write("ini/17.yaml", padded(kYaml, config::kMaxMapFileBytes + 1, "# ")); },
     {"parse ini/yaml filename:./ini/17.yaml"}, "bad file: ./ini/17.yaml: file is larger than 4 MiB", false},
    {"IniWithByteOrderMark",
     [] { write("ini/17.ini", kBom + kIni); },
     {"parse ini/yaml filename:./ini/17.ini"}, "", true},
    {"YamlWithByteOrderMark",
     [] { write("ini/17.yaml", kBom + kYaml); },
     {"parse ini/yaml filename:./ini/17.yaml"}, "", true},
    {"IniWithAMarkInsideIsNotForgiven",
     [] { write("ini/17.ini", "\n" + kBom + kIni); },
     {"parse ini/yaml filename:./ini/17.ini"}, "./ini/17.ini(2): '=' character not found in line", false},
};

class MapFileKinds : public SettingsDevice, public testing::WithParamInterface<KindRow> {};

TEST_P(MapFileKinds, TakesOnlyRegularFilesOfSaneSize) {
    const KindRow& row = GetParam();
    row.setup();
    std::string error;
    try {
        device.InitSetting(with_master("{}"));
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (row.error.empty()) {
        EXPECT_EQ(error, "");
    } else {
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
    }
    std::vector<std::string> lines = out.lines();
    // Keeps only as many lines as the row lists, since the entry listing that follows is not under
    // test here. If fewer were printed, the shorter list fails the comparison.
    lines.resize(std::min(lines.size(), row.lines.size()));
    EXPECT_EQ(lines, row.lines);
    if (row.stored) {
        EXPECT_EQ(device.aiSignalIdMap_.count("室外温度"), 1u);
        // operator[] adds an empty id for a missing key, so a lost entry shows up as a failed
        // comparison and not as an exception.
        EXPECT_EQ(device.alarmSignalIdMap_["模块X-火警"], "140810100012");
    } else {
        // Covers both ways to store nothing: no usable candidate, and a chosen file that is
        // refused.
        EXPECT_TRUE(device.aiSignalIdMap_.empty());
    }
    // With no file at all InitSetting still reaches the master. Only an exception from the reader
    // keeps it from getting there.
    EXPECT_EQ(master_took_settings(), row.error.empty());
}

// The row names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Rows, MapFileKinds, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<KindRow>& info) { return info.param.name; });

using MapFileReaders = InWorkDir;

// A file that turns into a FIFO or a folder between the search and the read (or a name
// handed to the readers directly) is refused at once, never waited on.
TEST_F(MapFileReaders, RefuseWhatIsNoRegularFileWithoutBlocking) {
    // A plain blocking open of a FIFO for reading waits for a writer. None exists here, so a
    // reader that did so would hang the test.
    fifo("ini/17.ini");
    folder("ini/17.yaml");
    config::AiSignalIdMap ai;
    config::AlarmSignalIdMap alarms;
    // Starts non-empty so that the check after the first call shows the text is cleared on failure
    // too.
    std::string text = "left over";
    EXPECT_EQ(config::read_map_file_text("./ini/17.ini", text), config::MapFileFault::NotRegular);
    EXPECT_EQ(text, "");
    EXPECT_EQ(config::read_map_file_text("./ini/gone.ini", text), config::MapFileFault::CannotOpen);
    // EXPECT_THROW cannot look at the message, so the call is wrapped by hand and ADD_FAILURE
    // catches the case where nothing is thrown.
    try {
        config::read_ini_map_file("./ini/17.ini", ai, alarms);
        ADD_FAILURE() << "no error";
    } catch (const boost::property_tree::ini_parser::ini_parser_error& e) {
        EXPECT_STREQ(e.what(), "./ini/17.ini: not a regular file");
    }
    // The YAML reader gets the .ini name on purpose: the refusal depends on the kind of file, not
    // on its extension.
    EXPECT_THROW(config::read_yaml_map_file("./ini/17.ini", ai, alarms), YAML::Exception);
    EXPECT_THROW(config::read_yaml_map_file("./ini/17.yaml", ai, alarms), YAML::Exception);
    EXPECT_THROW(config::read_yaml_map_file("./ini/gone.yaml", ai, alarms), YAML::BadFile);
    try {
        config::read_ini_map_file("./ini/gone.ini", ai, alarms);
        ADD_FAILURE() << "no error";
    } catch (const boost::property_tree::ini_parser::ini_parser_error& e) {
        EXPECT_STREQ(e.what(), "./ini/gone.ini: cannot open file");  // as the INI reader says it
    }
    // Five failing reader calls shared these maps, and none may have left an entry behind.
    EXPECT_TRUE(ai.empty());
    EXPECT_TRUE(alarms.empty());
}

}  // namespace
