// An in-memory element tree behind the accessibility layer, shaped by tests and the simulator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ax/Accessibility.h"

namespace krv {

// Elements are plain attribute bags; which attributes form the hierarchy ("AXChildren", "AXWindows",
// "AXMenuBar") is up to whoever shapes the tree, so trees may hold wrong types, failing reads and cycles.
// Handles do not own elements: a destroyed element reads as invalid through every handle to it.
// Safe to use from several threads. A press runs a copy of the element's handler on the pressing thread,
// outside the tree's lock, so a handler may reshape the tree, even destroy its own element.
class AXTree final : public Accessibility {
public:
    AXTree() = default;
    AXTree(const AXTree&) = delete;
    AXTree& operator=(const AXTree&) = delete;

    // The tree stands in for an application's windows, so it can always act (trust aside).
    bool canAct() const override { return true; }
    bool isProcessTrusted() const override;
    void promptForPermission() override;
    std::vector<ProcessID> runningApplications(std::string_view bundleIdentifier) const override;
    AXElement applicationElement(ProcessID pid) const override;
    AXResult copyAttributeValue(const AXElement& element, std::string_view attribute) const override;
    void press(const AXElement& element) override;

    // Shaping. Calls on a destroyed or foreign element do nothing.
    AXElement createElement();
    // An element with "AXRole" set and, when given, "AXTitle".
    AXElement createElement(std::string_view role, std::string_view title = {});
    void setAttribute(const AXElement& element, std::string_view attribute, AXValue value);
    // Later reads of the attribute fail with this error.
    void setAttributeError(const AXElement& element, std::string_view attribute, AXError error);
    void removeAttribute(const AXElement& element, std::string_view attribute);
    // Appends to / removes from a list attribute, creating it as a list of elements when missing.
    void appendToList(const AXElement& element, std::string_view attribute, const AXElement& item);
    void removeFromList(const AXElement& element, std::string_view attribute, const AXElement& item);
    void appendChild(const AXElement& parent, const AXElement& child);
    void setPressHandler(const AXElement& element, std::function<void()> handler);
    void destroyElement(const AXElement& element);

    // Running applications, in launch order.
    void addApplication(std::string bundleIdentifier, ProcessID pid, const AXElement& root);
    void removeApplication(ProcessID pid);
    void setTrusted(bool trusted);

    // What readers did: for tests and the simulator's log.
    int permissionPrompts() const;
    std::vector<AXElement> pressed() const;
    // The "AXTitle" text of each pressed element at the time of its press ("" when it had none).
    std::vector<std::string> pressedTitles() const;
    // Calls of the six operations so far, shaping excepted: bounds the work a reader does.
    std::size_t requests() const;
    // Counts shaping calls, so a view of the tree can tell cheaply whether anything changed.
    std::uint64_t revision() const;

private:
    using Slot = std::variant<AXValue, AXError>;
    struct Node {
        std::map<std::string, Slot, std::less<>> attributes;
        std::function<void()> onPress;
    };
    struct Application {
        std::string bundleIdentifier;
        ProcessID pid = 0;
        AXElement root;
    };
    class Handle;

    AXElement handleFor(std::uint64_t id) const;
    // The node behind a handle of this tree; nullptr when destroyed or foreign. Caller holds mutex_.
    Node* nodeFor(const AXElement& element);
    const Node* nodeFor(const AXElement& element) const;

    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, Node> nodes_;
    std::uint64_t nextID_ = 1;
    std::vector<Application> applications_;
    bool trusted_ = true;
    int prompts_ = 0;
    std::vector<AXElement> pressed_;
    std::vector<std::string> pressedTitles_;
    mutable std::size_t requests_ = 0;
    std::uint64_t revision_ = 0;
};

}  // namespace krv
