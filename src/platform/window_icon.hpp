// The window icon, compiled in from src/icons/32x32.rgba.
#pragma once

namespace brenvar {
extern const unsigned char kWindowIconRgba[4096];
}
