#pragma once
// How an answer travels: the content coding a client accepts, the compression itself,
// the entity tags of the page's files, the media type of a write.
#include <cstddef>
#include <string>

namespace zelhost::http {

enum class Coding { identity, gzip, deflate };

// The coding to use for a client's Accept-Encoding: gzip before deflate, none that it
// refuses with q=0; identity when it names neither (or sends no header).
Coding accepted_coding(const std::string& acceptEncoding);
// The name for Content-Encoding ("gzip", "deflate"); empty for identity.
const char* coding_name(Coding coding);
// The bytes in that coding (zlib): gzip's wrapper, or deflate as HTTP means it (zlib format).
std::string encode(const std::string& bytes, Coding coding);
// An answer of this size gains by a coding (smaller ones go as they are).
bool worth_encoding(std::size_t size);

// A strong entity tag of the bytes, quoted: "\"<16 hex digits>\"".
std::string entity_tag(const unsigned char* bytes, std::size_t size);
// If-None-Match names this tag (or is "*"): weak comparison, as RFC 9110 asks of it.
bool tag_matches(const std::string& ifNoneMatch, const std::string& tag);

// The media type is application/json exactly (any case, parameters allowed after ';').
bool is_json_media_type(const std::string& contentType);

}  // namespace zelhost::http
