/*
 * Serves accessibility reads and presses from a map of attribute bags keyed by number, which
 * callers reshape at run time. Elements leave as handles carrying the tree's address and an id,
 * and come back through nodeFor, which finds the stored node or nullptr. One non-recursive mutex
 * guards the state, so methods built on other public methods, such as appendChild, must call them
 * without holding it. Reads and presses raise requests_, while shaping calls raise revision_ even
 * when they end up changing nothing.
 */
#include "ax/AXTree.h"

#include <algorithm>
#include <utility>

#include "ax/AXVocabulary.h"

namespace krv {

class AXTree::Handle final : public AXElementHandle {
public:
    Handle(const AXTree* tree, std::uint64_t id) : tree_(tree), id_(id) {}

    // Takes no lock and never looks at nodes_, so removeFromList can compare while holding the
    // mutex, and handles to a destroyed element still equal each other. The tree check matters
    // because every tree numbers its elements from 1.
    bool sameElement(const AXElementHandle& other) const override {
        const auto* mine = dynamic_cast<const Handle*>(&other);
        return mine != nullptr && mine->tree_ == tree_ && mine->id_ == id_;
    }
    std::size_t hashValue() const override { return std::hash<std::uint64_t>{}(id_); }

    const AXTree* tree() const { return tree_; }
    std::uint64_t id() const { return id_; }

private:
    const AXTree* tree_;
    std::uint64_t id_;
};

namespace {

// Node is private to AXTree, so this free function takes it as auto. A missing title, a stored
// error and a non-text value all give the empty string.
std::string titleOf(const auto& node) {
    auto it = node.attributes.find(ax::titleAttribute);
    if (it == node.attributes.end()) return {};
    const auto* value = std::get_if<AXValue>(&it->second);
    const std::string* text = value != nullptr ? value->text() : nullptr;
    return text != nullptr ? *text : std::string();
}

}  // namespace

AXElement AXTree::handleFor(std::uint64_t id) const { return AXElement(std::make_shared<Handle>(this, id)); }

AXTree::Node* AXTree::nodeFor(const AXElement& element) {
    // as_const selects the const overload; without it this function would call itself forever.
    // Casting const away is sound because this tree is not const here.
    return const_cast<Node*>(std::as_const(*this).nodeFor(element));
}

const AXTree::Node* AXTree::nodeFor(const AXElement& element) const {
    // A null element fails the cast as a foreign one does. Ids are not reused, so a stale handle
    // finds nothing rather than a newer element.
    const auto* handle = dynamic_cast<const Handle*>(element.handle());
    if (handle == nullptr || handle->tree() != this) return nullptr;
    auto it = nodes_.find(handle->id());
    return it == nodes_.end() ? nullptr : &it->second;
}

bool AXTree::isProcessTrusted() const {
    std::lock_guard lock(mutex_);
    ++requests_;
    return trusted_;
}

void AXTree::promptForPermission() {
    std::lock_guard lock(mutex_);
    ++requests_;
    ++prompts_;
}

std::vector<ProcessID> AXTree::runningApplications(std::string_view bundleIdentifier) const {
    std::lock_guard lock(mutex_);
    ++requests_;
    std::vector<ProcessID> pids;
    for (const Application& app : applications_) {
        if (app.bundleIdentifier == bundleIdentifier) pids.push_back(app.pid);
    }
    return pids;
}

AXElement AXTree::applicationElement(ProcessID pid) const {
    std::lock_guard lock(mutex_);
    ++requests_;
    // The earliest entry wins when a pid was added twice. An unknown pid gives the null element,
    // whose reads then fail with invalidElement.
    for (const Application& app : applications_) {
        if (app.pid == pid) return app.root;
    }
    return {};
}

AXResult AXTree::copyAttributeValue(const AXElement& element, std::string_view attribute) const {
    std::lock_guard lock(mutex_);
    ++requests_;
    const Node* node = nodeFor(element);
    if (node == nullptr) return AXError::invalidElement;
    auto it = node->attributes.find(attribute);
    if (it == node->attributes.end()) return AXError::attributeUnsupported;
    // A slot holds either a value or an error; a stored error becomes the result of the read,
    // which is how setAttributeError takes effect.
    if (const auto* error = std::get_if<AXError>(&it->second)) return *error;
    return std::get<AXValue>(it->second);
}

void AXTree::press(const AXElement& element) {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        ++requests_;
        // Recorded before the lookup, so presses on null, foreign or destroyed elements count too.
        // Each press also adds one title, which keeps pressed_ and pressedTitles_ matched by
        // index.
        pressed_.push_back(element);
        std::string title;
        if (const Node* node = nodeFor(element)) {
            handler = node->onPress;
            title = titleOf(*node);
        }
        pressedTitles_.push_back(std::move(title));
    }
    // The inner scope has released the mutex by now; a handler calling setAttribute under it would
    // deadlock. The title is already logged, so a handler renaming "Save" to "Saved" leaves "Save"
    // in the log.
    if (handler) handler();
}

AXElement AXTree::createElement() {
    std::lock_guard lock(mutex_);
    ++revision_;
    std::uint64_t id = nextID_++;
    nodes_.emplace(id, Node{});
    return handleFor(id);
}

AXElement AXTree::createElement(std::string_view role, std::string_view title) {
    // Each step locks for itself, so revision_ rises by 3 with a title and by 2 without. An empty
    // title is not stored, and reading it gives attributeUnsupported.
    AXElement element = createElement();
    setAttribute(element, ax::roleAttribute, AXValue(role));
    if (!title.empty()) setAttribute(element, ax::titleAttribute, AXValue(title));
    return element;
}

void AXTree::setAttribute(const AXElement& element, std::string_view attribute, AXValue value) {
    std::lock_guard lock(mutex_);
    ++revision_;
    if (Node* node = nodeFor(element)) node->attributes.insert_or_assign(std::string(attribute), std::move(value));
}

void AXTree::setAttributeError(const AXElement& element, std::string_view attribute, AXError error) {
    std::lock_guard lock(mutex_);
    ++revision_;
    if (Node* node = nodeFor(element)) node->attributes.insert_or_assign(std::string(attribute), error);
}

void AXTree::removeAttribute(const AXElement& element, std::string_view attribute) {
    std::lock_guard lock(mutex_);
    ++revision_;
    if (Node* node = nodeFor(element)) {
        if (auto it = node->attributes.find(attribute); it != node->attributes.end()) node->attributes.erase(it);
    }
}

void AXTree::appendToList(const AXElement& element, std::string_view attribute, const AXElement& item) {
    std::lock_guard lock(mutex_);
    ++revision_;
    Node* node = nodeFor(element);
    if (node == nullptr) return;
    auto it = node->attributes.find(attribute);
    AXValue::List list;
    if (it != node->attributes.end()) {
        // Only an existing list is carried over. An attribute holding text or an error is replaced
        // by a list with just the new item; duplicates are kept.
        if (const auto* value = std::get_if<AXValue>(&it->second); value != nullptr && value->list() != nullptr) {
            list = *value->list();
        }
    }
    list.emplace_back(item);
    node->attributes.insert_or_assign(std::string(attribute), AXValue(std::move(list)));
}

void AXTree::removeFromList(const AXElement& element, std::string_view attribute, const AXElement& item) {
    std::lock_guard lock(mutex_);
    ++revision_;
    Node* node = nodeFor(element);
    if (node == nullptr) return;
    auto it = node->attributes.find(attribute);
    if (it == node->attributes.end()) return;
    const auto* value = std::get_if<AXValue>(&it->second);
    if (value == nullptr || value->list() == nullptr) return;
    AXValue::List list = *value->list();
    // Drops every entry equal to the item and keeps entries that are not elements. A list emptied
    // this way stays as an empty list, so reading it still succeeds.
    std::erase_if(list, [&](const AXValue& entry) { return entry.element() != nullptr && *entry.element() == item; });
    it->second = AXValue(std::move(list));
}

void AXTree::appendChild(const AXElement& parent, const AXElement& child) {
    appendToList(parent, ax::childrenAttribute, child);
}

void AXTree::setPressHandler(const AXElement& element, std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    ++revision_;
    if (Node* node = nodeFor(element)) node->onPress = std::move(handler);
}

void AXTree::destroyElement(const AXElement& element) {
    std::function<void()> handler;  // destroyed outside the lock: it may hold things that reach the tree
    // Declared after handler so that it is destroyed first: the mutex is released before the
    // handler's captures go.
    std::lock_guard lock(mutex_);
    ++revision_;
    const auto* handle = dynamic_cast<const Handle*>(element.handle());
    if (handle == nullptr || handle->tree() != this) return;
    auto it = nodes_.find(handle->id());
    if (it == nodes_.end()) return;
    handler = std::move(it->second.onPress);
    // Lists and applications that refer to the element keep their handles, which from now on read
    // as invalidElement.
    nodes_.erase(it);
}

void AXTree::addApplication(std::string bundleIdentifier, ProcessID pid, const AXElement& root) {
    std::lock_guard lock(mutex_);
    ++revision_;
    applications_.push_back(Application{std::move(bundleIdentifier), pid, root});
}

void AXTree::removeApplication(ProcessID pid) {
    std::lock_guard lock(mutex_);
    ++revision_;
    // Removes every entry with this pid but leaves the root's node in the tree, so handles already
    // given out stay readable.
    std::erase_if(applications_, [pid](const Application& app) { return app.pid == pid; });
}

void AXTree::setTrusted(bool trusted) {
    std::lock_guard lock(mutex_);
    ++revision_;
    trusted_ = trusted;
}

int AXTree::permissionPrompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
}

std::vector<AXElement> AXTree::pressed() const {
    std::lock_guard lock(mutex_);
    return pressed_;
}

std::vector<std::string> AXTree::pressedTitles() const {
    std::lock_guard lock(mutex_);
    return pressedTitles_;
}

std::size_t AXTree::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::uint64_t AXTree::revision() const {
    std::lock_guard lock(mutex_);
    return revision_;
}

}  // namespace krv
