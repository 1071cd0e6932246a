// The backend of a platform without an accessibility service: never trusted, finds nothing.
#pragma once

#include "ax/Accessibility.h"

namespace krv {

class NoAccessibility final : public Accessibility {
public:
    bool canAct() const override { return false; }
    bool isProcessTrusted() const override { return false; }
    // There is no permission to ask for; the readers' "not trusted" path explains it in the log.
    void promptForPermission() override {}
    std::vector<ProcessID> runningApplications(std::string_view) const override { return {}; }
    AXElement applicationElement(ProcessID) const override { return {}; }
    AXResult copyAttributeValue(const AXElement&, std::string_view) const override { return AXError::invalidElement; }
    void press(const AXElement&) override {}
};

}  // namespace krv
