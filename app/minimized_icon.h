// Where the minimised dialog draws its icon: centred in the client area,
// rounding half a pixel toward the bottom right. C++ division truncates
// toward zero, so a client area smaller than the icon gives an offset that
// is not the floor of the half (a shift would differ there).
#pragma once

namespace klarix {

constexpr int CentredIconOffset(int clientExtent, int iconExtent) {
    return (clientExtent - iconExtent + 1) / 2;
}

}  // namespace klarix
