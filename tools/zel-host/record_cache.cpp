/*
 * Keeps one unit's record on disk as the raw record bytes followed by their checksum. Saving
 * appends the checksum, writes a temporary file and renames it over the old one; loading undoes
 * this and accepts the bytes only after size, checksum and data id have passed in that order. Both
 * sides report trouble as text instead of throwing. The ownership test decides from content alone
 * whether an existing file may be replaced.
 */
#include "record_cache.h"
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include "standin/crc16.h"
#include "record/byte_order.h"
#include "files.h"

namespace zelhost {

namespace {

// A whole cache's record and the checksum after it agree.
bool checksum_holds(const std::uint8_t* file) { return standin::crc16(file, kRecordSize) == record::le16(file + kRecordSize); }

}  // namespace

bool begins_as_cache(const std::string& start) {
    // A whole one whose checksum holds is ours whatever its bytes; a damaged one is ours
    // when its coils and inputs still could be.
    if (start.size() >= kCacheFileSize && checksum_holds(reinterpret_cast<const std::uint8_t*>(start.data()))) return true;
    constexpr std::size_t kFirstBit = offsetof(zel_Data_t, coil);
    constexpr std::size_t kBitsEnd = offsetof(zel_Data_t, di) + sizeof(zel_Data_t::di);
    // The loop below walks both arrays as one run of bytes, so a gap or another field between them
    // would be tested by mistake.
    static_assert(kFirstBit + sizeof(zel_Data_t::coil) == offsetof(zel_Data_t, di), "the coils, then the inputs");
    // A file cut off before the coils, even an empty one, gives the loop nothing to test and
    // counts as ours.
    for (std::size_t i = kFirstBit; i < kBitsEnd && i < start.size(); ++i)
        if (static_cast<unsigned char>(start[i]) > 1) return false;
    return true;
}

CacheRead read_cache(const std::string& path, std::uint32_t dataId) {
    CacheRead result;
    std::string bytes;
    try {
        bytes = read_regular_file(path, kCacheFileSize);
    } catch (const FileRefused& e) {
        result.problem = e.what();
        return result;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // Must come before the checksum, which reads kCacheFileSize bytes without looking at the
    // length. Larger files were already refused by the reader, so this catches short ones.
    if (bytes.size() != kCacheFileSize) {
        result.problem = "size " + std::to_string(bytes.size()) + " bytes, expected " + std::to_string(kCacheFileSize);
        return result;
    }
    if (!checksum_holds(data)) {
        result.problem = "checksum does not match: the file is damaged";
        return result;
    }
    zel_Data_t saved;
    // Copied rather than cast, because the string's buffer promises no alignment for zel_Data_t.
    std::memcpy(&saved, data, kRecordSize);
    const std::uint32_t savedId = record::data_id(saved);
    if (savedId != dataId) {
        result.problem = "written for data id " + std::to_string(savedId) + ", not " + std::to_string(dataId);
        return result;
    }
    // The checksum stays behind, so the record has exactly the size write_cache accepts.
    result.record.assign(data, data + kRecordSize);
    result.ok = true;
    return result;
}

namespace {

std::string errno_text(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

// write may take fewer bytes than asked: if 400 of 413 go out, the next turn offers the remaining
// 13. An interrupted call is repeated with the same range.
bool write_all(int fd, const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Until the rename succeeds the old cache stays untouched, and each failure after the temporary
// file was created removes that file again.
std::string write_cache(const std::string& path, const std::vector<std::uint8_t>& record) {
    if (record.size() != kRecordSize)
        return "record of " + std::to_string(record.size()) + " bytes, expected " + std::to_string(kRecordSize);
    std::vector<std::uint8_t> bytes = record;
    const std::uint16_t crc = standin::crc16(record.data(), record.size());
    // Low byte first, as checksum_holds reads it back: 0x1234 is stored as 34 12.
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));

    const std::string temporary = path + ".tmp";
    std::string foreign = standin::foreign_file(temporary, kCacheTemporaryRule);
    if (!foreign.empty()) return temporary + ": " + foreign;
    // A leftover of ours goes; then the file is made new, so that nothing that took its
    // place meanwhile (a FIFO, a link) is opened.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return errno_text("unlink");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno_text("open");
    if (!write_all(fd, bytes.data(), bytes.size())) {
        // The text is taken before close and unlink, which may overwrite errno.
        const std::string error = errno_text("write");
        ::close(fd);
        ::unlink(temporary.c_str());
        return error;
    }
    // The content must be on disk before the rename, or a power loss could leave the final name on
    // an incomplete file.
    if (::fsync(fd) != 0) {
        const std::string error = errno_text("fsync");
        ::close(fd);
        ::unlink(temporary.c_str());
        return error;
    }
    ::close(fd);
    // Checked as late as possible, since rename replaces whatever file has that name without
    // asking.
    foreign = standin::foreign_file(path, kCacheFileRule);
    if (!foreign.empty()) {
        ::unlink(temporary.c_str());
        return path + ": " + foreign;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string error = errno_text("rename");
        ::unlink(temporary.c_str());
        return error;
    }
    // The rename itself must reach the disk too.
    const std::size_t slash = path.rfind('/');
    // "a/b" gives "a", "b" gives "." and "/b" gives "/", where substr would give an empty path.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return "";
}

}  // namespace zelhost
