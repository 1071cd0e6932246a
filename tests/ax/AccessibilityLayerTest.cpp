/*
 * Fixes the rules that code reading windows relies on: when a typed read counts as absent, when
 * two handles are the same element, how a running application is found and what a press does. Four
 * tests shape an in-memory AXTree through its setters and read it back through the Accessibility
 * calls or the ax helpers. The last one asks the same interface on a platform with no bus to
 * reach, where reads must come back empty and calls must simply return.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <optional>
#include <string>
#include <vector>

#include "ax/AXAttributes.h"
#include "ax/AXTree.h"
#include "ax/AXVocabulary.h"
#include "ax/NoAccessibility.h"

namespace krv {
namespace {

// Every typed read gives its value only for its own type; anything else is absent.
TEST(AccessibilityLayer, TypedReadsTreatWrongTypesAndFailuresAsAbsent) {
    AXTree tree;
    AXElement element = tree.createElement();
    AXElement child = tree.createElement();
    // The handle outlives its element, which gives the checks after the loop a stale handle to
    // use.
    AXElement destroyed = tree.createElement();
    tree.destroyElement(destroyed);

    // One attribute state and what each typed read makes of it. With neither value nor error the
    // attribute stays unset. A text of none means absent, which differs from a present but empty
    // "".
    struct Case {
        const char* what;
        std::optional<AXValue> value;  // none: attribute not set
        std::optional<AXError> error;
        std::optional<std::string> text;
        std::optional<bool> flag;
        bool isElement;
        std::size_t listSize;
    };
    // Having the right type is not always enough: a null element counts as absent. A list is all
    // or nothing, so one element beside one text gives size 0, not 1.
    const Case cases[] = {
        {"missing", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, 0},
        {"failing", std::nullopt, AXError::cannotComplete, std::nullopt, std::nullopt, false, 0},
        {"text", AXValue("Kick"), std::nullopt, "Kick", std::nullopt, false, 0},
        {"empty text", AXValue(""), std::nullopt, "", std::nullopt, false, 0},
        {"boolean", AXValue(true), std::nullopt, std::nullopt, true, false, 0},
        {"number", AXValue(1.0), std::nullopt, std::nullopt, std::nullopt, false, 0},
        {"element", AXValue(child), std::nullopt, std::nullopt, std::nullopt, true, 0},
        {"null element", AXValue(AXElement()), std::nullopt, std::nullopt, std::nullopt, false, 0},
        {"list of elements", AXValue::elements({child, child}), std::nullopt, std::nullopt, std::nullopt, false, 2},
        {"mixed list", AXValue(AXValue::List{AXValue(child), AXValue("x")}), std::nullopt, std::nullopt, std::nullopt,
         false, 0},
        {"list of texts", AXValue(AXValue::List{AXValue("a")}), std::nullopt, std::nullopt, std::nullopt, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one element and one attribute name, so each must start with it unset.
        tree.removeAttribute(element, "X");
        if (c.value) tree.setAttribute(element, "X", *c.value);
        if (c.error) tree.setAttributeError(element, "X", *c.error);
        EXPECT_EQ(ax::textAttr(tree, element, "X"), c.text);
        // This read merges absent and empty, so "missing" and "empty text" both give "" here while
        // textAttr keeps them apart.
        EXPECT_EQ(ax::textOrEmpty(tree, element, "X"), c.text.value_or(""));
        EXPECT_EQ(ax::boolAttr(tree, element, "X"), c.flag);
        EXPECT_EQ(ax::elementAttr(tree, element, "X").has_value(), c.isElement);
        EXPECT_EQ(ax::elementList(tree, element, "X").size(), c.listSize);
    }

    tree.setAttribute(destroyed, "X", AXValue("gone"));  // shaping a destroyed element does nothing
    EXPECT_FALSE(tree.copyAttributeValue(destroyed, "X").ok());
    EXPECT_EQ(tree.copyAttributeValue(destroyed, "X").error(), AXError::invalidElement);
    EXPECT_EQ(tree.copyAttributeValue(AXElement(), "X").error(), AXError::invalidElement);

    AXTree other;
    // A handle belongs to the tree that made it. The other tree neither takes the value nor finds
    // the element, and it answers as it does for a destroyed one.
    other.setAttribute(element, "X", AXValue("foreign"));
    EXPECT_EQ(other.copyAttributeValue(element, "X").error(), AXError::invalidElement);
}

TEST(AccessibilityLayer, ElementIdentityFollowsTheElementNotTheHandle) {
    AXTree tree;
    AXElement a = tree.createElement();
    AXElement b = tree.createElement();
    tree.setAttribute(a, ax::childrenAttribute, AXValue::elements({b}));
    std::vector<AXElement> kids = ax::children(tree, a);
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_TRUE(kids[0] == b);
    // Equal handles must hash alike, or a hashed container would miss an element that was read a
    // second time.
    EXPECT_EQ(kids[0].hash(), b.hash());
    EXPECT_FALSE(a == b);
    AXTree other;
    EXPECT_FALSE(other.createElement() == a);  // same serial number, another tree
    // Null handles belong to no tree and compare equal to each other.
    EXPECT_TRUE(AXElement() == AXElement());
}

TEST(AccessibilityLayer, ApplicationsAreFoundByBundleIdentifierInLaunchOrder) {
    AXTree tree;
    EXPECT_FALSE(ax::proToolsApplication(tree));
    AXElement editor = tree.createElement("AXApplication", "Editor");
    // Both have the same role and title, so only element identity can tell which of them was
    // found.
    AXElement first = tree.createElement("AXApplication", "Pro Tools");
    AXElement second = tree.createElement("AXApplication", "Pro Tools");
    tree.addApplication("com.example.Editor", 10, editor);
    tree.addApplication("com.avid.ProTools", 20, first);
    tree.addApplication("com.avid.ProTools", 30, second);
    EXPECT_EQ(tree.runningApplications("com.avid.ProTools"), (std::vector<ProcessID>{20, 30}));
    ASSERT_TRUE(ax::proToolsApplication(tree));
    // With two instances running, the one added first is chosen; once process 20 is removed, the
    // choice moves on to the second.
    EXPECT_TRUE(*ax::proToolsApplication(tree) == first);
    tree.removeApplication(20);
    EXPECT_TRUE(*ax::proToolsApplication(tree) == second);
    // An unknown process gives a null element, not an error.
    EXPECT_TRUE(tree.applicationElement(99).isNull());
}

TEST(AccessibilityLayer, PressRunsTheHandlerWhichMayDestroyItsOwnElement) {
    AXTree tree;
    AXElement button = tree.createElement("AXButton", "OK");
    int presses = 0;
    // The handler destroys the element it is attached to, so it has to stay alive until it returns
    // even though its owner is gone.
    tree.setPressHandler(button, [&] {
        ++presses;
        tree.destroyElement(button);
    });
    tree.press(button);
    tree.press(button);  // gone now: recorded, nothing runs
    EXPECT_EQ(presses, 1);
    // The record counts requests, not handler runs: two presses, one run.
    EXPECT_EQ(tree.pressed().size(), 2u);
    EXPECT_FALSE(tree.copyAttributeValue(button, ax::titleAttribute).ok());
}

TEST(AccessibilityLayer, PlatformWithoutAccessibilityIsNotTrustedAndFindsNothing) {
    // No session bus configured, so no accessibility bus to reach.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    // Created after the variables are cleared. That change holds for the whole process, so tests
    // that run later in it have no bus address either.
    std::shared_ptr<Accessibility> platform = makePlatformAccessibility();
    NoAccessibility none;
    // The cast gives both entries one pointer type, without which the braced list could not be
    // deduced.
    for (Accessibility* ax : {platform.get(), static_cast<Accessibility*>(&none)}) {
        EXPECT_FALSE(ax->isProcessTrusted());
        // No result to check: this call and the press on a null element below only have to return.
        ax->promptForPermission();
        EXPECT_TRUE(ax->runningApplications("com.avid.ProTools").empty());
        EXPECT_TRUE(ax->applicationElement(1).isNull());
        EXPECT_FALSE(ax->copyAttributeValue(AXElement(), ax::windowsAttribute).ok());
        ax->press(AXElement());
    }
}

}  // namespace
}  // namespace krv
