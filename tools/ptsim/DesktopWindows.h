// Real windows for the simulated Pro Tools: shows one application of an in-memory accessibility tree
// as Qt widgets, so the receiver can read and press them over the desktop's accessibility bus from
// another process, as it will read Pro Tools'. The tree stays the one description of the windows:
// the widgets follow it (a polled revision, windows rebuilt when what they show changed), and a
// click or a bus press on a widget presses its element in the tree.
//
// Widgets carry accessible roles, names, values, descriptions and the selected state chosen so that
// the AT-SPI backend reads back the tree's own vocabulary (see AtspiAccessibility.cpp's role table).
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <unordered_map>
#include <memory>
#include <string>

#include "ax/AXTree.h"

class QMenuBar;

namespace krv::ptsim {

class DesktopWindows final : public QObject {
public:
    // Shows the application registered in `tree` with this process identifier. Qt's main thread only.
    DesktopWindows(std::shared_ptr<AXTree> tree, ProcessID pid);
    ~DesktopWindows() override;
    DesktopWindows(const DesktopWindows&) = delete;
    DesktopWindows& operator=(const DesktopWindows&) = delete;

    // Brings the widgets up to date at once; the timer does the same every 50 ms.
    void refresh();
    // How many top-level windows are shown.
    int windowCount() const { return static_cast<int>(shown_.size()); }

    // Makes the widget classes' accessible roles known to Qt; before any widget is made.
    static void installAccessibleRoles();

private:
    struct Shown {
        QPointer<QWidget> window;
        std::string fingerprint;
    };

    void showWindow(const AXElement& element, const std::string& fingerprint, bool hostsMenuBar);
    QWidget* buildWidget(const AXElement& element, QWidget* parent);
    void buildChildren(const AXElement& element, QWidget* container);
    QMenuBar* buildMenuBar(const AXElement& menuBar, QWidget* parent);
    std::string fingerprint(const AXElement& element, int depth) const;

    std::shared_ptr<AXTree> tree_;
    ProcessID pid_;
    QTimer timer_;
    std::uint64_t shownRevision_ = 0;
    bool everShown_ = false;
    std::unordered_map<AXElement, Shown, AXElementHash> shown_;
    std::string menuBarFingerprint_;
};

}  // namespace krv::ptsim
