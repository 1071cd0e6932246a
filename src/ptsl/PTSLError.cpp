#include "ptsl/PTSLError.h"

#include "runtime/Language.h"

namespace krv {

std::string PTSLError::description() const {
    switch (kind) {
    case Kind::transport:
        return bi("PTSL 通信エラー: ", "PTSL transport error: ") + text;
    case Kind::malformedResponse:
        return bi("PTSL 応答が壊れている: ", "PTSL malformed response: ") + text;
    case Kind::commandFailed:
        return bi("PTSL コマンド失敗: ", "PTSL command failed: ") + text;
    case Kind::notRunning:
        return bi("Pro Tools の PTSL に繋がらない (未起動か無効)",
                  "Cannot reach Pro Tools' PTSL (not running or disabled)");
    case Kind::timedOut:
        return bi("PTSL の応答待ちがタイムアウト", "PTSL response timed out");
    }
    return text;
}

}  // namespace krv
