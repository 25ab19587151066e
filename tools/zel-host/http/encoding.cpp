// Content codings (zlib), entity tags and the media type of a write.
#include "encoding.h"
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>
#include <zlib.h>

namespace zelhost::http {

namespace {

// zlib's window bits: 15 the largest window; +16 asks for gzip's wrapper instead of zlib's.
constexpr int kZlibWindow = 15;
constexpr int kGzipWrapper = 16;
constexpr int kMemoryLevel = 8;  // zlib's default
// Below this an answer goes as it is: the coding's own header and trailer would eat the gain.
constexpr std::size_t kSmallestEncoded = 512;

// Only spaces and tabs are cut, and a text of nothing else gives an empty one.
std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string lower(std::string text) {
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // cast to unsigned char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Empty items are dropped: "gzip,, br," gives "gzip" and "br". Commas inside quotes split as well,
// which does not matter for the hex tags of entity_tag.
std::vector<std::string> list_items(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string item = trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!item.empty()) items.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

// An item's weight: its q parameter, 1 without one, 0 for one that does not read.
double weight_of(const std::string& parameters) {
    const std::string text = lower(parameters);
    const std::size_t q = text.find("q=");
    if (q == std::string::npos) return 1;
    const char* begin = text.c_str() + q + 2;
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    return end == begin || value < 0 || value > 1 ? 0 : value;
}

}  // namespace

// -1 marks a coding the header does not name, as distinct from one refused with q=0; only the
// unnamed take the weight of "*". So "gzip;q=0, *" gives deflate, "gzip, deflate" gives gzip
// because it wins a tie, and an empty header gives identity.
Coding accepted_coding(const std::string& acceptEncoding) {
    double gzip = -1, deflate = -1, any = -1;
    for (const std::string& item : list_items(acceptEncoding)) {
        const std::size_t semicolon = item.find(';');
        const std::string name = lower(trimmed(item.substr(0, semicolon)));
        const double weight = semicolon == std::string::npos ? 1 : weight_of(item.substr(semicolon + 1));
        if (name == "gzip" || name == "x-gzip") gzip = weight;
        else if (name == "deflate") deflate = weight;
        else if (name == "*") any = weight;
    }
    if (gzip < 0) gzip = any < 0 ? 0 : any;
    if (deflate < 0) deflate = any < 0 ? 0 : any;
    if (gzip > 0 && gzip >= deflate) return Coding::gzip;
    if (deflate > 0) return Coding::deflate;
    return Coding::identity;
}

const char* coding_name(Coding coding) {
    switch (coding) {
        case Coding::gzip: return "gzip";
        case Coding::deflate: return "deflate";
        case Coding::identity: break;
    }
    return "";
}

std::string encode(const std::string& bytes, Coding coding) {
    if (coding == Coding::identity) return bytes;
    z_stream stream{};
    // 15 + 16 = 31 makes zlib write a gzip stream. Plain 15 gives the zlib wrapper, which is what
    // HTTP means by "deflate", not a bare deflate stream.
    const int window = coding == Coding::gzip ? kZlibWindow + kGzipWrapper : kZlibWindow;
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib: deflateInit2 failed");
    // deflateBound needs the initialised stream. Its worst-case size lets the single Z_FINISH call
    // below complete without a loop for more output.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    // zlib declares its input pointer without const but does not write through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // The stream is released before the result is tested, so the throw does not leak zlib's state.
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("zlib: deflate did not finish");
    return out;
}

bool worth_encoding(std::size_t size) { return size >= kSmallestEncoded; }

std::string entity_tag(const unsigned char* bytes, std::size_t size) {
    // FNV-1a over the bytes: the tag only has to change when a file does.
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string tag = "\"";
    // Highest four bits first and leading zeros kept, so a tag is always 16 digits between its
    // quotes. The quotes belong to the tag: tag_matches compares whole items with them.
    for (int shift = 60; shift >= 0; shift -= 4) tag += kHex[(hash >> shift) & 0xF];
    return tag + "\"";
}

bool tag_matches(const std::string& ifNoneMatch, const std::string& tag) {
    for (std::string item : list_items(ifNoneMatch)) {
        if (item == "*") return true;
        // A weak tag counts as equal to the strong one, so W/"ab" matches "ab". The item is a
        // copy, which the erase needs.
        if (item.compare(0, 2, "W/") == 0) item.erase(0, 2);
        if (item == tag) return true;
    }
    return false;
}

// Parameters and letter case do not count: "Application/JSON; charset=utf-8" passes. An empty type
// or "application/problem+json" does not.
bool is_json_media_type(const std::string& contentType) {
    return lower(trimmed(contentType.substr(0, contentType.find(';')))) == "application/json";
}

}  // namespace zelhost::http
