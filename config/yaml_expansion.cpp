// The map file's YAML measured from the parser's events: the size of every anchored node
// is kept when the node ends, and an alias adds that size, so a bomb of anchors is refused
// after a few hundred events rather than walked.
#include "config/yaml_expansion.h"
#include <cstdint>
#include <istream>
#include <string>
#include <vector>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

namespace config {

namespace {

struct Size {
    std::uint64_t nodes = 0;
    std::uint64_t textBytes = 0;
};

class ExpandedSize : public YAML::EventHandler {
public:
    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { leaf(mark, anchor, 0); }
    void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, const std::string& value) override {
        leaf(mark, anchor, value.size());
    }
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        // An alias inside the node it names (still open) expands without end.
        if (anchor >= known_.size() || !known_[anchor]) {
            refuse(mark, "nodes", kMaxMapFileNodes);
        }
        add(mark, sizes_[anchor]);
    }
    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        open(mark, anchor);
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
        open(mark, anchor);
    }
    void OnMapEnd() override { close(); }

private:
    struct Open {
        YAML::anchor_t anchor;
        Size before;  // the total when it began
    };

    // Every size kept is no more than the limits, so no sum of two can overflow.
    void add(const YAML::Mark& mark, const Size& size) {
        total_.nodes += size.nodes;
        total_.textBytes += size.textBytes;
        if (total_.nodes > kMaxMapFileNodes) refuse(mark, "nodes", kMaxMapFileNodes);
        if (total_.textBytes > kMaxMapFileTextBytes) refuse(mark, "bytes of text", kMaxMapFileTextBytes);
    }
    void leaf(const YAML::Mark& mark, YAML::anchor_t anchor, std::size_t textBytes) {
        const Size size{1, textBytes};
        add(mark, size);
        if (anchor != YAML::NullAnchor) keep(anchor, size);
    }
    void open(const YAML::Mark& mark, YAML::anchor_t anchor) {
        open_.push_back({anchor, total_});
        add(mark, {1, 0});
    }
    void close() {
        const Open node = open_.back();
        open_.pop_back();
        if (node.anchor != YAML::NullAnchor)
            keep(node.anchor, {total_.nodes - node.before.nodes, total_.textBytes - node.before.textBytes});
    }
    void keep(YAML::anchor_t anchor, const Size& size) {
        if (anchor >= sizes_.size()) {
            sizes_.resize(anchor + 1);
            known_.resize(anchor + 1, false);
        }
        sizes_[anchor] = size;
        known_[anchor] = true;
    }
    [[noreturn]] static void refuse(const YAML::Mark& mark, const char* what, std::size_t limit) {
        throw YAML::Exception(YAML::Mark::null_mark(),
                              "more than " + std::to_string(limit) + " " + what + " with its aliases expanded (line " +
                                  std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1) + ")");
    }

    Size total_;
    std::vector<Open> open_;
    std::vector<Size> sizes_;  // by anchor, once its node has ended
    std::vector<bool> known_;
};

}  // namespace

void check_yaml_expansion(std::istream& in) {
    YAML::Parser parser(in);
    ExpandedSize size;
    parser.HandleNextDocument(size);
}

}  // namespace config
