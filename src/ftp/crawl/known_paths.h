#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

// Server paths in the order found, each held once. The set beside the list answers "held already?" in
// constant time: a crawl of tens of thousands of entries asks it for every one.
class KnownPaths final {
public:
    explicit KnownPaths(std::size_t capacity) : capacity_(capacity) {}

    // Appends `path` unless it is held already or the list is full; true when it was appended.
    bool add(const std::string& path) {
        if (items_.size() >= capacity_ || held_.count(path) > 0)
            return false;
        held_.insert(path);
        items_.push_back(path);
        return true;
    }

    bool contains(const std::string& path) const { return held_.count(path) > 0; }
    void clear() {
        items_.clear();
        held_.clear();
    }

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const std::string& operator[](std::size_t i) const { return items_[i]; }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    const std::vector<std::string>& items() const { return items_; }
    operator const std::vector<std::string>&() const { return items_; }

private:
    std::size_t capacity_;
    std::vector<std::string> items_;
    std::unordered_set<std::string> held_;
};
