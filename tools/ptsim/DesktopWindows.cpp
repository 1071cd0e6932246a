/*
 * Mirrors an in-memory accessibility tree into live Qt widgets. A timer calls refresh, which
 * compares the tree's revision with the last one shown, fingerprints each window and has
 * showWindow rebuild those whose fingerprint changed; buildChildren and buildWidget then recurse
 * through the elements. Clicks go the other way: a button, radio button or menu entry presses its
 * element in the tree, and the widgets catch up on a later poll. Widgets are therefore disposable,
 * and a rebuild carries over nothing but the window's position.
 */
#include "DesktopWindows.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>

#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ax/AXAttributes.h"
#include "ax/AXVocabulary.h"

namespace krv::ptsim {
namespace {

constexpr int refreshMilliseconds = 50;
constexpr int stripColumns = 16;  // mix strips per row of the Mix window
constexpr int deepestElement = 16;

// A container element (table, row, cell, group …): a frame that tells Qt its accessible role and,
// for rows, whether it is selected. A class of its own, so Qt asks our factory before its own one.
class ElementFrame final : public QFrame {
    Q_OBJECT

public:
    ElementFrame(QAccessible::Role role, bool selected, QWidget* parent)
        : QFrame(parent), role_(role), selected_(selected) {}
    QAccessible::Role accessibleRole() const { return role_; }
    bool selected() const { return selected_; }

private:
    QAccessible::Role role_;
    bool selected_;
};

// A window element: Qt reports plain top-level widgets as fillers, Pro Tools' windows are windows.
class ElementWindow final : public QWidget {
    Q_OBJECT

public:
    explicit ElementWindow(bool dialog) : QWidget(nullptr, dialog ? Qt::Dialog : Qt::Window), dialog_(dialog) {}
    bool dialog() const { return dialog_; }

private:
    bool dialog_;
};

class ElementFrameAccessible final : public QAccessibleWidget {
public:
    explicit ElementFrameAccessible(ElementFrame* frame) : QAccessibleWidget(frame, frame->accessibleRole()) {}
    // Adds selection for rows only: an ElementFrame of another role may carry selected() == true,
    // but its reported state does not show it.
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (accessibleRole() == QAccessible::Row) {
            state.selectable = true;
            state.selected = static_cast<const ElementFrame*>(widget())->selected();
        }
        return state;
    }

private:
    QAccessible::Role accessibleRole() const { return static_cast<const ElementFrame*>(widget())->accessibleRole(); }
};

// The match on the class name is what makes the static_casts valid. Both classes need Q_OBJECT for
// it: without that, their meta-object would report the Qt base class and neither branch would
// match. Returning nullptr leaves the object to Qt's other factories, which is how labels and
// buttons get their standard interfaces.
QAccessibleInterface* elementFrameFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(ElementFrame::staticMetaObject.className())) {
        return new ElementFrameAccessible(static_cast<ElementFrame*>(object));
    }
    if (className == QLatin1String(ElementWindow::staticMetaObject.className())) {
        auto* window = static_cast<ElementWindow*>(object);
        return new QAccessibleWidget(window, window->dialog() ? QAccessible::Dialog : QAccessible::Window);
    }
    return nullptr;
}

QAccessible::Role containerRole(std::string_view role) {
    if (role == ax::tableRole) return QAccessible::Table;
    if (role == ax::rowRole) return QAccessible::Row;
    if (role == "AXCell") return QAccessible::Cell;
    if (role == "AXTabGroup") return QAccessible::PageTabList;
    if (role == "AXGroup" || role == "AXScrollArea") return QAccessible::Grouping;
    return QAccessible::Client;
}

QString qt(const std::string& text) { return QString::fromStdString(text); }

// What an element shows: its value when that is a text, else its title.
std::string shownText(const Accessibility& ax, const AXElement& element) {
    // An empty text still counts as a value: an element with an empty value and the title "Solo"
    // shows nothing, not "Solo".
    if (auto value = ax::textAttr(ax, element, ax::valueAttribute)) return *value;
    return ax::textOrEmpty(ax, element, ax::titleAttribute);
}

// The length prefix keeps neighbouring fields apart: "ab" then "c" gives 2:ab1:c, while "a" then
// "bc" gives 1:a2:bc, so text moving between fields still changes the fingerprint.
void appendField(std::string& out, std::string_view field) {
    out += std::to_string(field.size());
    out += ':';
    out += field;
}

bool isDialog(const Accessibility& ax, const AXElement& window) {
    return ax::textOrEmpty(ax, window, ax::subroleAttribute) == ax::dialogSubrole;
}

}  // namespace

void DesktopWindows::installAccessibleRoles() { QAccessible::installFactory(elementFrameFactory); }

DesktopWindows::DesktopWindows(std::shared_ptr<AXTree> tree, ProcessID pid) : tree_(std::move(tree)), pid_(pid) {
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { refresh(); });
    timer_.start(refreshMilliseconds);
    refresh();
}

DesktopWindows::~DesktopWindows() {
    // The windows have no Qt parent that would delete them. If one is already gone, its QPointer
    // yields null and the delete does nothing.
    for (auto& [element, shown] : shown_) delete shown.window.data();
}

// Describes an element and its descendants as one string, covering the attributes the widgets are
// built from. An attribute newly read by buildWidget must be added here too, or a change in it
// would not trigger a rebuild.
std::string DesktopWindows::fingerprint(const AXElement& element, int depth) const {
    const AXTree& ax = *tree_;
    std::string out;
    appendField(out, ax::textOrEmpty(ax, element, ax::roleAttribute));
    appendField(out, ax::textOrEmpty(ax, element, ax::subroleAttribute));
    appendField(out, ax::textOrEmpty(ax, element, ax::titleAttribute));
    // A missing text value is written as the byte 0x1F to tell it from an empty one, because
    // shownText falls back to the title only when the value is missing.
    appendField(out, ax::textAttr(ax, element, ax::valueAttribute).value_or("\x1f"));
    appendField(out, ax::textOrEmpty(ax, element, ax::descriptionAttribute));
    out += ax::boolAttr(ax, element, ax::selectedAttribute).value_or(false) ? 'S' : '-';
    // Depth starts at 0 for the window or menu bar. An element at depth 16 adds its own fields but
    // not its children, which bounds the recursion.
    if (depth >= deepestElement) return out;
    out += '[';
    for (const AXElement& kid : ax::children(ax, element)) out += fingerprint(kid, depth + 1);
    out += ']';
    return out;
}

void DesktopWindows::refresh() {
    // Read before the tree is walked: if another thread changes the tree meanwhile, the next poll
    // finds a different revision and refreshes again. Read afterwards, such a change could be
    // missed.
    const std::uint64_t revision = tree_->revision();
    // everShown_ forces the first pass, since the initial shownRevision_ of 0 could equal the
    // tree's revision.
    if (everShown_ && revision == shownRevision_) return;
    everShown_ = true;
    shownRevision_ = revision;

    const AXTree& ax = *tree_;
    const AXElement app = tree_->applicationElement(pid_);
    const std::vector<AXElement> windows = app.isNull() ? std::vector<AXElement>{}
                                                        : ax::elementList(ax, app, ax::windowsAttribute);
    const std::optional<AXElement> menuBar = app.isNull() ? std::nullopt : ax::elementAttr(ax, app, ax::menuBarAttribute);
    // Linux menu bars live inside a window: the first ordinary window carries it.
    std::optional<AXElement> host;
    for (const AXElement& window : windows) {
        if (!isDialog(ax, window)) {
            host = window;
            break;
        }
    }
    std::unordered_set<AXElement, AXElementHash> present;
    for (const AXElement& window : windows) {
        present.insert(window);
        const bool hostsMenuBar = menuBar && host && window == *host;
        std::string print = fingerprint(window, 0);
        // Only the host's fingerprint includes the menu bar. A changed menu rebuilds that window
        // alone, and when another window becomes host both fingerprints change, so the old one
        // loses its bar and the new one gains it.
        if (hostsMenuBar) print += "menu" + fingerprint(*menuBar, 0);
        auto it = shown_.find(window);
        if (it != shown_.end() && it->second.window && it->second.fingerprint == print) continue;
        showWindow(window, print, hostsMenuBar);
    }
    for (auto it = shown_.begin(); it != shown_.end();) {
        if (present.count(it->first) != 0) {
            ++it;
            continue;
        }
        // Never inside one of the window's own slots (refresh runs from the timer or a caller), so the
        // window can go at once and the bus stops listing it now.
        delete it->second.window.data();
        it = shown_.erase(it);
    }
}

void DesktopWindows::showWindow(const AXElement& element, const std::string& fingerprint, bool hostsMenuBar) {
    const AXTree& ax = *tree_;
    // New windows cascade by how many are already shown: with 2 shown the next goes to (100, 100),
    // with 10 it is back at (40, 40). A rebuilt window keeps its old position instead.
    QPoint position(40 + 30 * static_cast<int>(shown_.size() % 10), 40 + 30 * static_cast<int>(shown_.size() % 10));
    auto it = shown_.find(element);
    if (it != shown_.end() && it->second.window) {
        position = it->second.window->pos();
        delete it->second.window.data();
    }
    QWidget* window = new ElementWindow(isDialog(ax, element));
    window->setWindowTitle(qt(ax::textOrEmpty(ax, element, ax::titleAttribute)));
    // The layout must exist before buildChildren runs, which adds the widgets to
    // container->layout().
    auto* layout = new QVBoxLayout(window);
    buildChildren(element, window);
    if (hostsMenuBar) {
        const AXElement app = tree_->applicationElement(pid_);
        if (auto menuBar = ax::elementAttr(ax, app, ax::menuBarAttribute)) layout->setMenuBar(buildMenuBar(*menuBar, window));
    }
    window->move(position);
    window->show();
    shown_[element] = Shown{window, fingerprint};
}

void DesktopWindows::buildChildren(const AXElement& element, QWidget* container) {
    int index = 0;
    for (const AXElement& kid : ax::children(*tree_, element)) {
        QWidget* widget = buildWidget(kid, container);
        // Scroll areas have a grid: with 16 columns, index 17 lands in row 1, column 1. In other
        // containers the children follow one another in tree order.
        if (auto* grid = dynamic_cast<QGridLayout*>(container->layout())) {
            grid->addWidget(widget, index / stripColumns, index % stripColumns);
        } else if (container->layout() != nullptr) {
            container->layout()->addWidget(widget);
        }
        ++index;
    }
}

QWidget* DesktopWindows::buildWidget(const AXElement& element, QWidget* parent) {
    AXTree& ax = *tree_;
    const std::string role = ax::textOrEmpty(ax, element, ax::roleAttribute);
    const std::string title = ax::textOrEmpty(ax, element, ax::titleAttribute);
    const std::string description = ax::textOrEmpty(ax, element, ax::descriptionAttribute);
    QWidget* widget = nullptr;
    if (role == ax::staticTextRole) {
        widget = new QLabel(qt(shownText(ax, element)), parent);
    } else if (role == ax::textFieldRole) {
        auto* field = new QLineEdit(qt(ax::textOrEmpty(ax, element, ax::valueAttribute)), parent);
        // The session owns the comment; the simulator's control channel edits it.
        field->setReadOnly(true);
        widget = field;
    } else if (role == ax::popUpButtonRole) {
        auto* popUp = new QComboBox(parent);
        popUp->addItem(qt(shownText(ax, element)));
        widget = popUp;
    } else if (role == ax::buttonRole) {
        auto* button = new QPushButton(qt(title), parent);
        // The lambda holds the shared tree and its own copy of the element. The button is not
        // rebuilt while its signal is still running; that waits for a later refresh.
        QObject::connect(button, &QPushButton::clicked, button, [tree = tree_, element] { tree->press(element); });
        widget = button;
    } else if (role == ax::radioButtonRole) {
        auto* radio = new QRadioButton(qt(title), parent);
        QObject::connect(radio, &QRadioButton::toggled, radio, [tree = tree_, element](bool checked) {
            // toggled also fires when a button is switched off. Choosing one button of an
            // exclusive group unchecks another, and without this test that one would be pressed in
            // the tree as well.
            if (checked) tree->press(element);
        });
        widget = radio;
    } else {
        const bool selected = ax::boolAttr(ax, element, ax::selectedAttribute).value_or(false);
        auto* frame = new ElementFrame(containerRole(role), selected, parent);
        if (!title.empty()) frame->setAccessibleName(qt(title));
        if (role == "AXScrollArea") {
            new QGridLayout(frame);
        } else if (role == ax::rowRole) {
            new QHBoxLayout(frame);
        } else {
            new QVBoxLayout(frame);
        }
        frame->layout()->setContentsMargins(2, 2, 2, 2);
        buildChildren(element, frame);
        widget = frame;
    }
    if (!description.empty()) widget->setAccessibleDescription(qt(description));
    return widget;
}

QMenuBar* DesktopWindows::buildMenuBar(const AXElement& menuBar, QWidget* parent) {
    const AXTree& ax = *tree_;
    auto* bar = new QMenuBar(parent);
    for (const AXElement& item : ax::children(ax, menuBar)) {
        QMenu* menu = bar->addMenu(qt(ax::textOrEmpty(ax, item, ax::titleAttribute)));
        // A menu bar item keeps its entries one level down, in its first child. An item without
        // one stays as an empty menu, and an entry's own children are not shown.
        auto entries = ax::firstChild(ax, item);
        if (!entries) continue;
        for (const AXElement& entry : ax::children(ax, *entries)) {
            QAction* action = menu->addAction(qt(ax::textOrEmpty(ax, entry, ax::titleAttribute)));
            QObject::connect(action, &QAction::triggered, action, [tree = tree_, entry] { tree->press(entry); });
        }
    }
    return bar;
}

}  // namespace krv::ptsim

#include "DesktopWindows.moc"
