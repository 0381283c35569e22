// The maker's logo in the top bar: a small neutral mark of our own, drawn
// in code so no image file travels with the program.
#pragma once

#include <QPixmap>

namespace corvant::shell {

inline constexpr int kLogoWidth = 53;
inline constexpr int kLogoHeight = 20;

QPixmap KelvaneLogo();

}  // namespace corvant::shell
