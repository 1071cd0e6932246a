#include "ptsl/HpackHuffman.h"

#include <vector>

namespace krv {

namespace {

// A binary tree over the code, built once: each node has two children (index into the node list,
// 0 for none) or a symbol.
struct HuffmanTree {
    struct Node {
        std::array<std::uint16_t, 2> child{};
        int symbol = -1;
    };
    std::vector<Node> nodes;

    HuffmanTree() {
        nodes.reserve(520);
        nodes.emplace_back();
        for (std::size_t symbol = 0; symbol < hpackHuffmanCodes.size(); ++symbol) {
            const HuffmanCode code = hpackHuffmanCodes[symbol];
            std::size_t at = 0;
            for (int bit = code.bits - 1; bit >= 0; --bit) {
                const std::size_t branch = (code.code >> bit) & 1U;
                if (nodes[at].child[branch] == 0) {
                    nodes[at].child[branch] = static_cast<std::uint16_t>(nodes.size());
                    nodes.emplace_back();
                }
                at = nodes[at].child[branch];
            }
            nodes[at].symbol = static_cast<int>(symbol);
        }
    }
};

const HuffmanTree& tree() {
    static const HuffmanTree built;
    return built;
}

}  // namespace

std::optional<std::string> huffmanDecode(ByteView bytes) {
    const auto& nodes = tree().nodes;
    std::string out;
    out.reserve(bytes.size() * 8 / 5);
    std::size_t at = 0;
    int depth = 0;       // bits since the last whole symbol
    bool allOnes = true;  // whether those bits are all ones (the only valid padding)
    for (std::uint8_t byte : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            const std::size_t branch = (byte >> bit) & 1U;
            at = nodes[at].child[branch];
            if (at == 0) return std::nullopt;
            ++depth;
            allOnes = allOnes && branch == 1;
            const int symbol = nodes[at].symbol;
            if (symbol < 0) continue;
            if (symbol == 256) return std::nullopt;  // EOS must never be encoded
            out.push_back(static_cast<char>(symbol));
            at = 0;
            depth = 0;
            allOnes = true;
        }
    }
    if (depth > 7 || !allOnes) return std::nullopt;
    return out;
}

}  // namespace krv
