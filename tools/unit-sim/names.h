#pragma once
#include <cstddef>
#include <optional>
#include <string>

// Words for enumerations, as tables: each value once, with the word that options, control
// commands and answers spell it with.
namespace unit_sim {

template <typename E>
struct Named {
    E value;
    const char* name;
};

template <typename E, std::size_t N>
const char* name_of(const Named<E> (&table)[N], E value) {
    for (const Named<E>& row : table)
        if (row.value == value) return row.name;
    return "?";
}

template <typename E, std::size_t N>
std::optional<E> parse_name(const Named<E> (&table)[N], const std::string& word) {
    for (const Named<E>& row : table)
        if (word == row.name) return row.value;
    return std::nullopt;
}

}  // namespace unit_sim
