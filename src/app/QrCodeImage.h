// A QR code of a text (the browser remote's page address) as an image a phone camera can read.
#pragma once

#include <QImage>

#include <string>

namespace krv {

// Black modules on white with the four-module quiet zone, `scale` pixels per module; a null image
// when the text cannot be encoded.
QImage qrCodeImage(const std::string& text, int scale);

}  // namespace krv
