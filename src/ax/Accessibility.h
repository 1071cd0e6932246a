// The accessibility layer: the six operations the window readers need of the platform, and nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/Result.h"

namespace krv {

using ProcessID = std::int32_t;

// What a backend's element object must offer so readers can tell two handles of one element apart
// from two elements (cycle detection in walks).
class AXElementHandle {
public:
    virtual ~AXElementHandle() = default;
    virtual bool sameElement(const AXElementHandle& other) const = 0;
    virtual std::size_t hashValue() const = 0;
};

// A shared handle to one element of another application's window tree. Only the backend that made it
// can read through it; a null handle reads as an invalid element everywhere.
class AXElement {
public:
    AXElement() = default;
    explicit AXElement(std::shared_ptr<const AXElementHandle> handle) : handle_(std::move(handle)) {}

    bool isNull() const { return handle_ == nullptr; }
    const AXElementHandle* handle() const { return handle_.get(); }
    std::size_t hash() const { return handle_ ? handle_->hashValue() : 0; }

    friend bool operator==(const AXElement& a, const AXElement& b) {
        if (a.handle_ == nullptr || b.handle_ == nullptr) return a.handle_ == b.handle_;
        return a.handle_->sameElement(*b.handle_);
    }

private:
    std::shared_ptr<const AXElementHandle> handle_;
};

struct AXElementHash {
    std::size_t operator()(const AXElement& element) const { return element.hash(); }
};

// One attribute value as the platform hands it over. Readers test its type; anything other than
// what they expect counts as absent. Numbers and mixed lists exist so a tree can hold wrong types.
class AXValue {
public:
    using List = std::vector<AXValue>;

    AXValue(std::string text) : value_(std::move(text)) {}         // NOLINT(google-explicit-constructor)
    AXValue(std::string_view text) : value_(std::string(text)) {}  // NOLINT(google-explicit-constructor)
    AXValue(const char* text) : value_(std::string(text)) {}       // NOLINT(google-explicit-constructor)
    AXValue(bool flag) : value_(flag) {}                           // NOLINT(google-explicit-constructor)
    AXValue(double number) : value_(number) {}                     // NOLINT(google-explicit-constructor)
    AXValue(AXElement element) : value_(std::move(element)) {}     // NOLINT(google-explicit-constructor)
    AXValue(List list) : value_(std::move(list)) {}                // NOLINT(google-explicit-constructor)

    // A list whose every entry is an element: what "AXChildren" and "AXWindows" hold.
    static AXValue elements(const std::vector<AXElement>& elements);

    const std::string* text() const { return std::get_if<std::string>(&value_); }
    const bool* boolean() const { return std::get_if<bool>(&value_); }
    const double* number() const { return std::get_if<double>(&value_); }
    const AXElement* element() const { return std::get_if<AXElement>(&value_); }
    const List* list() const { return std::get_if<List>(&value_); }

private:
    std::variant<std::string, bool, double, AXElement, List> value_;
};

// Why an attribute read failed; readers treat every one of them as "absent".
enum class AXError {
    attributeUnsupported,  // the element has no such attribute
    noValue,               // the attribute exists but holds nothing now
    invalidElement,        // the element is gone, null or not this backend's
    cannotComplete,        // the application did not answer
};

std::string_view describe(AXError error);

using AXResult = Result<AXValue, AXError>;

// Every call blocks until the other application answers, so callers stay off the main thread.
class Accessibility {
public:
    virtual ~Accessibility() = default;

    // True when this backend can reach other applications' windows at all, permission aside. False
    // for a platform without a window-access service: nothing the readers or the reconnector do can
    // succeed there, so the user is told the manual way instead of being offered a button that fails.
    virtual bool canAct() const = 0;
    // True only when the user has granted this process Accessibility permission.
    virtual bool isProcessTrusted() const = 0;
    // Shows the platform's permission prompt; the answer arrives later through isProcessTrusted.
    virtual void promptForPermission() = 0;
    // Process identifiers of the running applications with this bundle identifier; empty when none runs.
    virtual std::vector<ProcessID> runningApplications(std::string_view bundleIdentifier) const = 0;
    // The root element of an application; its attributes lead to the windows and the menu bar.
    virtual AXElement applicationElement(ProcessID pid) const = 0;
    // One attribute of one element, or why it could not be read.
    virtual AXResult copyAttributeValue(const AXElement& element, std::string_view attribute) const = 0;
    // The press action; whether the application acted on it is not reported.
    virtual void press(const AXElement& element) = 0;
};

// The backend of this platform. Without one (Linux today) the process is never trusted and finds nothing.
std::shared_ptr<Accessibility> makePlatformAccessibility();

}  // namespace krv
