#pragma once
#include <initializer_list>
#include <memory>
#include <utility>

namespace config {

// A map that devices reading the same map file hold as one parsed, immutable copy: reads
// go to the shared copy, and the first change a device makes (an entry set, the map
// cleared) gives that device a copy of its own first. Reads like the std::map it holds,
// and turns into one where a const std::map is asked for.
template <class Map>
class SharedMap {
public:
    using key_type = typename Map::key_type;
    using mapped_type = typename Map::mapped_type;
    using value_type = typename Map::value_type;
    using size_type = typename Map::size_type;
    using const_iterator = typename Map::const_iterator;
    using iterator = const_iterator;  // entries are changed through operator[] or edit()

    SharedMap() = default;
    SharedMap(Map map) { adopt(std::move(map)); }
    SharedMap(std::initializer_list<value_type> entries) { adopt(Map(entries)); }

    // Holds the copy that others hold too; it is never changed in place.
    void share(std::shared_ptr<const Map> map) {
        map_ = std::move(map);
        own_ = false;
    }

    const Map& map() const { return map_ ? *map_ : none(); }
    operator const Map&() const { return map(); }

    const_iterator begin() const { return map().begin(); }
    const_iterator end() const { return map().end(); }
    const_iterator find(const key_type& key) const { return map().find(key); }
    size_type count(const key_type& key) const { return map().count(key); }
    const mapped_type& at(const key_type& key) const { return map().at(key); }
    size_type size() const { return map().size(); }
    bool empty() const { return map().empty(); }

    mapped_type& operator[](const key_type& key) { return edit()[key]; }
    void clear() { map_.reset(); }

    // The map to change: this device's own, copied from the shared one first.
    Map& edit() {
        if (!map_ || !own_ || map_.use_count() > 1) adopt(Map(map()));
        return const_cast<Map&>(*map_);  // made here as a Map of its own, held by no one else
    }

    friend bool operator==(const SharedMap& a, const SharedMap& b) { return a.map() == b.map(); }
    friend bool operator!=(const SharedMap& a, const SharedMap& b) { return !(a == b); }

private:
    static const Map& none() {
        static const Map empty;
        return empty;
    }
    void adopt(Map map) {
        map_ = std::make_shared<Map>(std::move(map));
        own_ = true;
    }

    std::shared_ptr<const Map> map_;  // null: empty
    bool own_ = false;                // made by this map (or a copy of it), never shared out
};

}  // namespace config
