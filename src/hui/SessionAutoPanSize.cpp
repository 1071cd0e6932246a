// The session-wide automation and pan lists follow the track map's length.
#include "model/ReceiverModel.h"

namespace krv {

namespace {
template <class T>
void resizeWithDefault(std::vector<T>& list, std::size_t n, T value) {
    if (list.size() != n) list.assign(n, value);
}
}  // namespace

void ReceiverModel::ensureSessAutoPanSize() {
    const std::size_t n = trackMap.size();
    resizeWithDefault<std::uint8_t>(sessAutoModes, n, 0);
    resizeWithDefault(sessPanPos, n, 6);
    resizeWithDefault(sessPanCenter, n, true);
    resizeWithDefault<std::uint8_t>(sessPanSide, n, 0);
    resizeWithDefault(sessPanKnown, n, false);
}

}  // namespace krv
