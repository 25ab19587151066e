// Reads the ident section of zel.so from the file: ELF header, section headers, section
// name table, the section itself. Every offset is checked against the file's size first.
#include "identity.h"
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <vector>
#include "zel_version.h"

namespace zelhost {

namespace {

constexpr const char* kSection = ".zel_ident";
constexpr std::uint64_t kMaxIdent = 4096;

class ElfFile {
public:
    explicit ElfFile(const std::string& path) : path_(path), file_(path, std::ios::binary) {
        if (!file_) fail("cannot be read");
        file_.seekg(0, std::ios::end);
        size_ = static_cast<std::uint64_t>(file_.tellg());
    }

    [[noreturn]] void fail(const std::string& what) const { throw std::runtime_error(path_ + ": " + what); }

    std::vector<std::uint8_t> bytes(std::uint64_t offset, std::uint64_t count) {
        if (offset > size_ || count > size_ - offset) fail("truncated ELF file");
        std::vector<std::uint8_t> data(static_cast<std::size_t>(count));
        file_.seekg(static_cast<std::streamoff>(offset));
        file_.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(count));
        if (!file_) fail("read error");
        return data;
    }

    // An unsigned field of size 2, 4 or 8 at offset, in the file's byte order.
    std::uint64_t field(std::uint64_t offset, unsigned size) {
        const std::vector<std::uint8_t> b = bytes(offset, size);
        std::uint64_t value = 0;
        for (unsigned i = 0; i < size; ++i) {
            const unsigned index = bigEndian_ ? i : size - 1 - i;
            value = (value << 8) | b[index];
        }
        return value;
    }

    // ELF header, e_ident: 7f 'E' 'L' 'F', class (1: 32, 2: 64 bits), data (1: LE, 2: BE).
    void read_header() {
        if (size_ < 16) fail("not an ELF file");
        const std::vector<std::uint8_t> ident = bytes(0, 16);
        if (ident[0] != 0x7f || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F') fail("not an ELF file");
        if ((ident[4] != 1 && ident[4] != 2) || (ident[5] != 1 && ident[5] != 2)) fail("unknown ELF class or byte order");
        wide_ = ident[4] == 2;
        bigEndian_ = ident[5] == 2;
    }

    // Section header table: e_shoff, e_shentsize, e_shnum, e_shstrndx at their offsets for
    // the class. Each header: sh_name (4), sh_type (4), sh_flags, sh_addr, sh_offset,
    // sh_size (4 bytes each for 32 bits, 8 for 64).
    std::string section_text(const std::string& wanted) {
        const std::uint64_t shoff = wide_ ? field(0x28, 8) : field(0x20, 4);
        const std::uint64_t entsize = field(wide_ ? 0x3A : 0x2E, 2);
        const std::uint64_t count = field(wide_ ? 0x3C : 0x30, 2);
        const std::uint64_t names = field(wide_ ? 0x3E : 0x32, 2);
        if (shoff == 0 || count == 0) fail("no section headers");
        if (entsize < (wide_ ? 40u : 24u) || names >= count) fail("bad section header table");
        auto header = [&](std::uint64_t index, std::uint64_t& offset, std::uint64_t& size) {
            const std::uint64_t at = shoff + index * entsize;
            offset = wide_ ? field(at + 24, 8) : field(at + 16, 4);
            size = wide_ ? field(at + 32, 8) : field(at + 20, 4);
            return field(at, 4);
        };
        std::uint64_t namesOffset = 0, namesSize = 0;
        header(names, namesOffset, namesSize);
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint64_t offset = 0, size = 0;
            const std::uint64_t name = header(i, offset, size);
            if (name + wanted.size() + 1 > namesSize) continue;
            const std::vector<std::uint8_t> text = bytes(namesOffset + name, wanted.size() + 1);
            if (std::string(text.begin(), text.end() - 1) != wanted || text.back() != 0) continue;
            if (size == 0 || size > kMaxIdent) fail(wanted + " has a bad size");
            const std::vector<std::uint8_t> content = bytes(offset, size);
            // The NUL bytes before the ident keep strings(1) from joining it to what precedes.
            std::string ident(content.begin(), content.end());
            ident.erase(0, ident.find_first_not_of('\0'));
            return ident.substr(0, ident.find('\0'));
        }
        fail("no " + wanted + " section: not a zel.so of this project");
    }

private:
    std::string path_;
    std::ifstream file_;
    std::uint64_t size_ = 0;
    bool wide_ = false;
    bool bigEndian_ = false;
};

// "zel.so 1.0.0 commit c host-api h": the word after "host-api".
std::string host_api_of(const std::string& ident) {
    const std::string key = " host-api ";
    const std::size_t at = ident.find(key);
    return at == std::string::npos ? std::string() : ident.substr(at + key.size());
}

}  // namespace

std::string runner_ident() { return "zel-host " ZEL_VERSION " commit " ZEL_COMMIT " host-api " ZEL_HOST_API; }

std::string read_plugin_ident(const std::string& path) {
    ElfFile file(path);
    file.read_header();
    return file.section_text(kSection);
}

bool version_text(const std::string& pluginPath, std::string& text) {
    text = runner_ident() + "\n";
    std::string ident;
    try {
        ident = read_plugin_ident(pluginPath);
    } catch (const std::runtime_error& e) {
        text += std::string("zel.so: ") + e.what() + "\n";
        return false;
    }
    text += ident + " (" + pluginPath + ")\n";
    if (host_api_of(ident) != ZEL_HOST_API)
        text += "zel-host: the plug-in was built against other host interface headers\n";
    return true;
}

}  // namespace zelhost
