/*
 * Builds a map from track name to comment by walking the element tree of the Mix window. The entry
 * point first rules out the cases where nothing can be read, then hands the window and the known
 * names to a recursive walker that writes into the caller's map. A node whose direct children form
 * a strip is recorded and not entered; other nodes are descended into.
 */
#include "ax/PTMixComments.h"

#include <set>
#include <string_view>
#include <unordered_set>

#include "ax/AXAttributes.h"
#include "ax/AXVocabulary.h"

namespace krv::PTMixComments {
namespace {

class Walk {
public:
    // Holds references only, so the names and the map must outlive the walk.
    Walk(const Accessibility& ax, const std::set<std::string, std::less<>>& known, Comments& into)
        : ax_(ax), known_(known), into_(into) {}

    void walk(const AXElement& element, int depth) {
        // Tested before the element is marked as seen, so one rejected for depth can still be read
        // through a shorter path.
        if (depth > maxWalkDepth) return;
        // An element met again is a cycle in a broken tree: it counts as absent.
        if (!seen_.insert(element).second) return;
        std::vector<AXElement> kids = ax::children(ax_, element);
        if (kids.empty()) return;
        if (recordStrip(kids)) return;
        for (const AXElement& kid : kids) walk(kid, depth + 1);
    }

private:
    // A strip: a pop-up naming a known track and a text field beside it, among the same children.
    bool recordStrip(const std::vector<AXElement>& kids) {
        std::optional<std::string> name;
        std::optional<std::string> comment;
        for (const AXElement& kid : kids) {
            std::string role = ax::textOrEmpty(ax_, kid, ax::roleAttribute);
            if (role == ax::popUpButtonRole) {
                std::optional<std::string> value = ax::textAttr(ax_, kid, ax::valueAttribute);
                // A pop-up showing something other than a known track is passed over; if several
                // match, the last one wins.
                if (value && known_.contains(*value)) name = std::move(value);
            } else if (role == ax::textFieldRole && !comment) {
                // The first text field wins, and an empty one still counts, so a strip without a
                // comment is recorded with an empty string.
                comment = ax::textOrEmpty(ax_, kid, ax::valueAttribute);
            }
        }
        if (!name || !comment) return false;
        // A second strip with the same name overwrites the first.
        into_[*name] = *comment;
        return true;
    }

    const Accessibility& ax_;
    const std::set<std::string, std::less<>>& known_;
    Comments& into_;
    std::unordered_set<AXElement, AXElementHash> seen_;
};

bool hasMixTitle(std::string_view title) { return title.starts_with("ミックス") || title.starts_with("Mix"); }

}  // namespace

std::optional<AXElement> findMixWindow(const Accessibility& ax, const AXElement& app) {
    for (const AXElement& window : ax::elementList(ax, app, ax::windowsAttribute)) {
        if (hasMixTitle(ax::textOrEmpty(ax, window, ax::titleAttribute))) return window;
    }
    return std::nullopt;
}

std::optional<Comments> read(const Accessibility& ax, const std::vector<std::string>& knownNames) {
    if (knownNames.empty()) return std::nullopt;
    if (!ax.isProcessTrusted()) return std::nullopt;
    std::optional<AXElement> app = ax::proToolsApplication(ax);
    if (!app) return std::nullopt;
    std::optional<AXElement> window = findMixWindow(ax, *app);
    if (!window) return std::nullopt;

    std::set<std::string, std::less<>> known(knownNames.begin(), knownNames.end());
    Comments comments;
    Walk(ax, known, comments).walk(*window, 0);
    if (comments.empty()) return std::nullopt;
    return comments;
}

}  // namespace krv::PTMixComments
