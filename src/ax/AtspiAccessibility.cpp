// The accessibility layer over libatspi: finds applications on the accessibility bus, reads the
// attributes the window readers ask for, and performs the press action.
#include "ax/AtspiAccessibility.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "ax/AXVocabulary.h"

namespace krv {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---- The one table that maps AT-SPI onto the readers' vocabulary ----------------------------------

enum class Reads { nameAsValue, textAsValue, numberAsValue, none };

struct RoleMapping {
    AtspiRole atspi;
    std::string_view role;     // what "AXRole" reads
    std::string_view subrole;  // what "AXSubrole" reads; empty: the attribute is unsupported
    Reads value;               // where "AXValue" comes from
};

constexpr std::array roleTable{
    RoleMapping{ATSPI_ROLE_APPLICATION, "AXApplication", "", Reads::none},
    RoleMapping{ATSPI_ROLE_FRAME, "AXWindow", "AXStandardWindow", Reads::none},
    RoleMapping{ATSPI_ROLE_WINDOW, "AXWindow", "AXStandardWindow", Reads::none},
    RoleMapping{ATSPI_ROLE_DIALOG, "AXWindow", ax::dialogSubrole, Reads::none},
    RoleMapping{ATSPI_ROLE_ALERT, "AXWindow", ax::dialogSubrole, Reads::none},
    RoleMapping{ATSPI_ROLE_FILE_CHOOSER, "AXWindow", ax::dialogSubrole, Reads::none},
    RoleMapping{ATSPI_ROLE_TABLE, ax::tableRole, "", Reads::none},
    RoleMapping{ATSPI_ROLE_TREE_TABLE, ax::tableRole, "", Reads::none},
    RoleMapping{ATSPI_ROLE_TABLE_ROW, ax::rowRole, "", Reads::none},
    RoleMapping{ATSPI_ROLE_TABLE_CELL, "AXCell", "", Reads::nameAsValue},
    RoleMapping{ATSPI_ROLE_LABEL, ax::staticTextRole, "", Reads::nameAsValue},
    RoleMapping{ATSPI_ROLE_STATIC, ax::staticTextRole, "", Reads::nameAsValue},
    RoleMapping{ATSPI_ROLE_TEXT, ax::textFieldRole, "", Reads::textAsValue},
    RoleMapping{ATSPI_ROLE_ENTRY, ax::textFieldRole, "", Reads::textAsValue},
    RoleMapping{ATSPI_ROLE_COMBO_BOX, ax::popUpButtonRole, "", Reads::nameAsValue},
    RoleMapping{ATSPI_ROLE_PUSH_BUTTON, ax::buttonRole, "", Reads::none},
    RoleMapping{ATSPI_ROLE_RADIO_BUTTON, ax::radioButtonRole, "", Reads::none},
    RoleMapping{ATSPI_ROLE_PAGE_TAB, ax::radioButtonRole, "", Reads::none},
    RoleMapping{ATSPI_ROLE_PAGE_TAB_LIST, "AXTabGroup", "", Reads::none},
    RoleMapping{ATSPI_ROLE_MENU_BAR, "AXMenuBar", "", Reads::none},
    RoleMapping{ATSPI_ROLE_MENU, "AXMenu", "", Reads::none},
    RoleMapping{ATSPI_ROLE_POPUP_MENU, "AXMenu", "", Reads::none},
    RoleMapping{ATSPI_ROLE_MENU_ITEM, "AXMenuItem", "", Reads::none},
    RoleMapping{ATSPI_ROLE_SCROLL_PANE, "AXScrollArea", "", Reads::none},
    RoleMapping{ATSPI_ROLE_FILLER, "AXGroup", "", Reads::none},
    RoleMapping{ATSPI_ROLE_PANEL, "AXGroup", "", Reads::none},
    RoleMapping{ATSPI_ROLE_GROUPING, "AXGroup", "", Reads::none},
    RoleMapping{ATSPI_ROLE_SLIDER, "AXSlider", "", Reads::numberAsValue},
};

// A menu item straight under the menu bar is what the readers call a menu-bar item.
constexpr std::string_view menuBarItemRole = "AXMenuBarItem";
constexpr RoleMapping unknownRole{ATSPI_ROLE_UNKNOWN, "AXUnknown", "", Reads::none};

const RoleMapping& mappingFor(AtspiRole role) {
    for (const RoleMapping& mapping : roleTable) {
        if (mapping.atspi == role) return mapping;
    }
    return unknownRole;
}

// The AT-SPI application name of a bundle identifier the readers ask for.
std::string applicationNameFor(std::string_view bundleIdentifier) {
    if (bundleIdentifier == ax::proToolsBundleIdentifier) return "Pro Tools";
    return std::string(bundleIdentifier);
}

// Actions tried in this order when pressing; toolkits name them differently.
constexpr std::array<std::string_view, 5> pressActionNames{"press", "click", "toggle", "activate", "jump"};

// ---- The thread that owns every libatspi call --------------------------------------------------

// libatspi keeps process-wide state, is not thread-safe, and its D-Bus connection must be dispatched
// by a main context nobody else iterates (a Qt UI iterates the default one). So one thread makes every
// call, on a context of its own; callers wait for it with a deadline.
class AtspiThread {
public:
    static AtspiThread& instance() {
        // Process-wide like libatspi's own state, and never destroyed: a handle released at any time
        // can still queue its release here.
        static AtspiThread* thread = new AtspiThread;
        return *thread;
    }

    // Queues `work` for this thread. Never runs it inline, not even from this thread (a handle
    // released inside a call queues its release behind that call).
    void post(std::function<void()> work) {
        {
            std::lock_guard lock(queueMutex_);
            queue_.push_back(std::move(work));
        }
        g_main_context_wakeup(context_);
    }

    // Runs `work` here and waits at most `limit`; none when it did not finish in time (it still runs).
    template <class Work>
    auto run(Work work, milliseconds limit) -> std::optional<std::invoke_result_t<Work&>> {
        using Value = std::invoke_result_t<Work&>;
        struct Shared {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<Value> result;
        };
        auto shared = std::make_shared<Shared>();
        post([shared, work = std::move(work)]() mutable {
            Value value = work();
            std::lock_guard lock(shared->mutex);
            shared->result.emplace(std::move(value));
            shared->done.notify_all();
        });
        std::unique_lock lock(shared->mutex);
        if (!shared->done.wait_for(lock, limit, [&] { return shared->result.has_value(); })) return std::nullopt;
        return std::move(shared->result);
    }

    // The desktop, once libatspi is up; nullptr when the bus cannot be reached. On this thread only.
    AtspiAccessible* desktop(milliseconds callTimeout) {
        if (!initTried_) {
            initTried_ = true;
            const int status = atspi_init();
            if (status == 0 || status == 1) {
                atspi_set_main_context(context_);
                const int ms = static_cast<int>(callTimeout.count());
                atspi_set_timeout(ms, ms);
                desktop_ = atspi_get_desktop(0);
                // Nothing cached: this thread dispatches the bus only between calls, so change events
                // could arrive late, and the readers must see the windows as they are now.
                if (desktop_ != nullptr) atspi_accessible_set_cache_mask(desktop_, ATSPI_CACHE_NONE);
            }
        }
        return desktop_;
    }

private:
    AtspiThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        std::thread([this] {
            g_main_context_push_thread_default(context_);
            attachQueueSource();
            g_main_loop_run(loop_);
        }).detach();
    }

    // The queue is ours, behind our mutex, and one source made on this thread serves it: work handed
    // between threads never passes through GLib's own allocations, which checkers cannot see into.
    struct QueueSource {
        GSource base;
        AtspiThread* thread;
    };

    bool hasWork() {
        std::lock_guard lock(queueMutex_);
        return !queue_.empty();
    }

    void drain() {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(queueMutex_);
                if (queue_.empty()) return;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }

    void attachQueueSource() {
        static GSourceFuncs funcs{
            [](GSource* source, gint* timeout) -> gboolean {
                *timeout = -1;
                return reinterpret_cast<QueueSource*>(source)->thread->hasWork();
            },
            [](GSource* source) -> gboolean { return reinterpret_cast<QueueSource*>(source)->thread->hasWork(); },
            [](GSource* source, GSourceFunc, gpointer) -> gboolean {
                reinterpret_cast<QueueSource*>(source)->thread->drain();
                return G_SOURCE_CONTINUE;
            },
            nullptr, nullptr, nullptr};
        GSource* source = g_source_new(&funcs, sizeof(QueueSource));
        reinterpret_cast<QueueSource*>(source)->thread = this;
        g_source_attach(source, context_);
        g_source_unref(source);
    }

    GMainContext* context_;
    GMainLoop* loop_;
    std::mutex queueMutex_;
    std::deque<std::function<void()>> queue_;
    bool initTried_ = false;
    AtspiAccessible* desktop_ = nullptr;
};

// ---- Elements ----------------------------------------------------------------------------------

// Holds one reference to an AT-SPI object; identity is the application's bus name and the object path,
// read once when the handle is made so comparing handles needs no bus call.
class AtspiHandle final : public AXElementHandle {
public:
    explicit AtspiHandle(AtspiAccessible* object) : object_(object) {
        const AtspiObject* base = ATSPI_OBJECT(object);
        if (base->app != nullptr && base->app->bus_name != nullptr) busName_ = base->app->bus_name;
        if (base->path != nullptr) path_ = base->path;
    }
    ~AtspiHandle() override {
        AtspiAccessible* object = object_;
        AtspiThread::instance().post([object] { g_object_unref(object); });
    }
    AtspiHandle(const AtspiHandle&) = delete;
    AtspiHandle& operator=(const AtspiHandle&) = delete;

    bool sameElement(const AXElementHandle& other) const override {
        const auto* handle = dynamic_cast<const AtspiHandle*>(&other);
        return handle != nullptr && handle->busName_ == busName_ && handle->path_ == path_;
    }
    std::size_t hashValue() const override {
        return std::hash<std::string>{}(busName_) * 31 + std::hash<std::string>{}(path_);
    }

    AtspiAccessible* object() const { return object_; }
    const std::string& busName() const { return busName_; }

private:
    AtspiAccessible* object_;
    std::string busName_;
    std::string path_;
};

// Takes over the reference a libatspi call returned.
AXElement adopt(AtspiAccessible* object) {
    if (object == nullptr) return {};
    return AXElement(std::make_shared<const AtspiHandle>(object));
}

// One bus call's error, freed on every path.
class CallError {
public:
    CallError() = default;
    ~CallError() {
        if (error_ != nullptr) g_error_free(error_);
    }
    CallError(const CallError&) = delete;
    CallError& operator=(const CallError&) = delete;
    GError** out() { return &error_; }
    bool failed() const { return error_ != nullptr; }

private:
    GError* error_ = nullptr;
};

std::optional<std::string> takeText(gchar* text) {
    if (text == nullptr) return std::nullopt;
    std::string value(text);
    g_free(text);
    return value;
}

std::optional<AtspiRole> roleOf(AtspiAccessible* object) {
    CallError error;
    AtspiRole role = atspi_accessible_get_role(object, error.out());
    if (error.failed()) return std::nullopt;
    return role;
}

std::optional<std::string> nameOf(AtspiAccessible* object) {
    CallError error;
    auto name = takeText(atspi_accessible_get_name(object, error.out()));
    if (error.failed()) return std::nullopt;
    return name.value_or(std::string());
}

std::optional<std::vector<AXElement>> childrenOf(AtspiAccessible* object) {
    CallError countError;
    const gint count = atspi_accessible_get_child_count(object, countError.out());
    if (countError.failed() || count < 0) return std::nullopt;
    std::vector<AXElement> kids;
    kids.reserve(static_cast<std::size_t>(count));
    for (gint i = 0; i < count; ++i) {
        CallError error;
        AXElement kid = adopt(atspi_accessible_get_child_at_index(object, i, error.out()));
        if (error.failed()) return std::nullopt;
        if (!kid.isNull()) kids.push_back(std::move(kid));
    }
    return kids;
}

AtspiAccessible* objectOf(const AXElement& element) {
    return static_cast<const AtspiHandle*>(element.handle())->object();
}

// ---- Attribute reads, on the AT-SPI thread --------------------------------------------------------

AXResult readRole(AtspiAccessible* object, const RoleMapping& mapping) {
    if (mapping.atspi == ATSPI_ROLE_MENU_ITEM) {
        AtspiAccessible* parent = atspi_accessible_get_parent(object, nullptr);
        const bool underMenuBar = parent != nullptr && roleOf(parent) == ATSPI_ROLE_MENU_BAR;
        if (parent != nullptr) g_object_unref(parent);
        if (underMenuBar) return AXValue(menuBarItemRole);
    }
    return AXValue(mapping.role);
}

AXResult readValue(AtspiAccessible* object, const RoleMapping& mapping) {
    switch (mapping.value) {
        case Reads::nameAsValue: {
            auto name = nameOf(object);
            if (!name) return AXError::invalidElement;
            return AXValue(std::move(*name));
        }
        case Reads::textAsValue: {
            AtspiText* text = atspi_accessible_get_text_iface(object);
            if (text == nullptr) return AXError::noValue;
            CallError error;
            auto content = takeText(atspi_text_get_text(text, 0, -1, error.out()));
            g_object_unref(text);
            if (error.failed()) return AXError::cannotComplete;
            return AXValue(content.value_or(std::string()));
        }
        case Reads::numberAsValue: {
            AtspiValue* value = atspi_accessible_get_value_iface(object);
            if (value == nullptr) return AXError::noValue;
            CallError error;
            const double number = atspi_value_get_current_value(value, error.out());
            g_object_unref(value);
            if (error.failed()) return AXError::cannotComplete;
            return AXValue(number);
        }
        case Reads::none: break;
    }
    return AXError::attributeUnsupported;
}

// An application's children on the bus are its top-level windows, whatever role a toolkit gives them.
AXResult readWindows(AtspiAccessible* app) {
    auto kids = childrenOf(app);
    if (!kids) return AXError::invalidElement;
    return AXValue::elements(*kids);
}

// Linux toolkits put the menu bar inside a window; the readers ask the application for it.
AXResult readMenuBar(AtspiAccessible* app) {
    auto windows = childrenOf(app);
    if (!windows) return AXError::invalidElement;
    for (const AXElement& window : *windows) {
        auto kids = childrenOf(objectOf(window));
        if (!kids) continue;
        for (const AXElement& kid : *kids) {
            if (roleOf(objectOf(kid)) == ATSPI_ROLE_MENU_BAR) return AXValue(kid);
        }
    }
    return AXError::noValue;
}

AXResult readAttribute(AtspiAccessible* object, std::string_view attribute) {
    // Attributes that do not depend on the role cost one bus call, not two.
    if (attribute == ax::titleAttribute) {
        auto name = nameOf(object);
        if (!name) return AXError::invalidElement;
        return AXValue(std::move(*name));
    }
    if (attribute == ax::descriptionAttribute) {
        CallError error;
        auto description = takeText(atspi_accessible_get_description(object, error.out()));
        if (error.failed()) return AXError::invalidElement;
        return AXValue(description.value_or(std::string()));
    }
    if (attribute == ax::selectedAttribute) {
        AtspiStateSet* states = atspi_accessible_get_state_set(object);
        if (states == nullptr) return AXError::invalidElement;
        const bool selected = atspi_state_set_contains(states, ATSPI_STATE_SELECTED) != FALSE;
        g_object_unref(states);
        return AXValue(selected);
    }
    if (attribute == ax::childrenAttribute) {
        auto kids = childrenOf(object);
        if (!kids) return AXError::invalidElement;
        return AXValue::elements(*kids);
    }
    auto role = roleOf(object);
    if (!role) return AXError::invalidElement;
    const RoleMapping& mapping = mappingFor(*role);
    if (attribute == ax::roleAttribute) return readRole(object, mapping);
    if (attribute == ax::subroleAttribute) {
        if (mapping.subrole.empty()) return AXError::attributeUnsupported;
        return AXValue(mapping.subrole);
    }
    if (attribute == ax::valueAttribute) return readValue(object, mapping);
    if (*role == ATSPI_ROLE_APPLICATION && attribute == ax::windowsAttribute) return readWindows(object);
    if (*role == ATSPI_ROLE_APPLICATION && attribute == ax::menuBarAttribute) return readMenuBar(object);
    return AXError::attributeUnsupported;
}

void pressObject(AtspiAccessible* object) {
    AtspiAction* action = atspi_accessible_get_action_iface(object);
    if (action == nullptr) return;
    CallError countError;
    const gint count = atspi_action_get_n_actions(action, countError.out());
    gint chosen = count > 0 ? 0 : -1;
    for (std::string_view wanted : pressActionNames) {
        bool found = false;
        for (gint i = 0; i < count && !found; ++i) {
            auto name = takeText(atspi_action_get_action_name(action, i, nullptr));
            std::string lower = name.value_or(std::string());
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            if (lower == wanted) {
                chosen = i;
                found = true;
            }
        }
        if (found) break;
    }
    if (chosen >= 0) atspi_action_do_action(action, chosen, nullptr);
    g_object_unref(action);
}

// ---- The backend -----------------------------------------------------------------------------

class AtspiAccessibility final : public Accessibility {
public:
    explicit AtspiAccessibility(AtspiOptions options) : options_(options) { probeSoon(); }

    // Never waits: the answer is the last probe of the bus, and each question starts a new probe
    // (at most one a second). Until the first probe answers, a configured bus counts as reachable.
    // The window and the menu ask this on the main thread, which must not wait for the bus.
    bool isProcessTrusted() const override {
        probeSoon();
        return probe_->reachable.load() != Probe::unreachable;
    }
    // There is no permission on Linux: the backend can act exactly while the bus answers.
    bool canAct() const override { return isProcessTrusted(); }

    // Linux has no permission to grant: the bus is either there or not.
    void promptForPermission() override {}

    std::vector<ProcessID> runningApplications(std::string_view bundleIdentifier) const override {
        const std::string wanted = applicationNameFor(bundleIdentifier);
        auto pids = eachApplication([&wanted](AtspiAccessible* app, std::vector<ProcessID>& found) {
            if (nameOf(app) != wanted) return;
            CallError error;
            const guint pid = atspi_accessible_get_process_id(app, error.out());
            if (!error.failed()) found.push_back(static_cast<ProcessID>(pid));
        });
        return pids;
    }

    AXElement applicationElement(ProcessID pid) const override {
        const milliseconds timeout = options_.callTimeout;
        auto element = thread().run(
            [pid, timeout] {
                AtspiAccessible* desktop = AtspiThread::instance().desktop(timeout);
                if (desktop == nullptr) return AXElement();
                auto apps = childrenOf(desktop);
                if (!apps) return AXElement();
                for (const AXElement& app : *apps) {
                    CallError error;
                    const guint appPid = atspi_accessible_get_process_id(objectOf(app), error.out());
                    if (!error.failed() && static_cast<ProcessID>(appPid) == pid) {
                        atspi_accessible_set_cache_mask(objectOf(app), ATSPI_CACHE_NONE);
                        return app;
                    }
                }
                return AXElement();
            },
            waitLimit());
        return element.value_or(AXElement());
    }

    AXResult copyAttributeValue(const AXElement& element, std::string_view attribute) const override {
        const auto* handle = dynamic_cast<const AtspiHandle*>(element.handle());
        if (handle == nullptr) return AXError::invalidElement;
        if (isStalled(handle->busName())) return AXError::cannotComplete;
        const SteadyClock::time_point started = SteadyClock::now();
        auto result = thread().run([element, name = std::string(attribute)] {
            return readAttribute(objectOf(element), name);
        }, waitLimit());
        if (!result || SteadyClock::now() - started >= options_.callTimeout) {
            markStalled(handle->busName());
            return AXError::cannotComplete;
        }
        return std::move(*result);
    }

    void press(const AXElement& element) override {
        const auto* handle = dynamic_cast<const AtspiHandle*>(element.handle());
        if (handle == nullptr || isStalled(handle->busName())) return;
        const SteadyClock::time_point started = SteadyClock::now();
        auto done = thread().run([element] {
            pressObject(objectOf(element));
            return true;
        }, waitLimit());
        if (!done || SteadyClock::now() - started >= options_.callTimeout) markStalled(handle->busName());
    }

private:
    // Shared with the probes in flight, which may outlive the backend.
    struct Probe {
        static constexpr int unknown = -1, unreachable = 0, answering = 1;
        std::atomic<int> reachable{unknown};
        std::atomic<bool> running{false};
        std::atomic<SteadyClock::rep> lastStarted{0};
    };

    void probeSoon() const {
        const SteadyClock::rep now = SteadyClock::now().time_since_epoch().count();
        const SteadyClock::rep spacing = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::seconds(1)).count();
        SteadyClock::rep last = probe_->lastStarted.load();
        if (probe_->running.load() || (last != 0 && now - last < spacing)) return;
        if (probe_->running.exchange(true)) return;
        probe_->lastStarted = now;
        const milliseconds timeout = options_.callTimeout;
        thread().post([probe = probe_, timeout] {
            AtspiAccessible* desktop = AtspiThread::instance().desktop(timeout);
            bool ok = false;
            if (desktop != nullptr) {
                CallError error;
                atspi_accessible_get_child_count(desktop, error.out());
                ok = !error.failed();
            }
            probe->reachable = ok ? Probe::answering : Probe::unreachable;
            probe->running = false;
        });
    }

    static AtspiThread& thread() { return AtspiThread::instance(); }

    // A call may be queued behind another that is waiting out its own time-out.
    milliseconds waitLimit() const { return options_.callTimeout * 2 + milliseconds(200); }
    // The first call also brings the library up and may start the bus.
    milliseconds startupLimit() const { return waitLimit() + milliseconds(3000); }

    template <class Visit>
    std::vector<ProcessID> eachApplication(Visit visit) const {
        const milliseconds timeout = options_.callTimeout;
        auto found = thread().run(
            [visit, timeout] {
                std::vector<ProcessID> pids;
                AtspiAccessible* desktop = AtspiThread::instance().desktop(timeout);
                if (desktop == nullptr) return pids;
                auto apps = childrenOf(desktop);
                if (!apps) return pids;
                for (const AXElement& app : *apps) visit(objectOf(app), pids);
                return pids;
            },
            startupLimit());
        return found.value_or(std::vector<ProcessID>());
    }

    bool isStalled(const std::string& busName) const {
        std::lock_guard lock(mutex_);
        auto it = stalledUntil_.find(busName);
        return it != stalledUntil_.end() && SteadyClock::now() < it->second;
    }
    void markStalled(const std::string& busName) const {
        std::lock_guard lock(mutex_);
        stalledUntil_[busName] = SteadyClock::now() + options_.stalledFor;
    }

    AtspiOptions options_;
    std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
    mutable std::mutex mutex_;
    mutable std::map<std::string, SteadyClock::time_point> stalledUntil_;
};

}  // namespace

std::shared_ptr<Accessibility> makeAtspiAccessibility(AtspiOptions options) {
    return std::make_shared<AtspiAccessibility>(options);
}

}  // namespace krv
