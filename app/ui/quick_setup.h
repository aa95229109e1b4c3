// What the views need before the first QML component loads: the Material
// style (set before any Controls import) and the font families the
// components name ("Twemoji" is the colour emoji font).
#pragma once

namespace qirvo::ui {

void prepareQuickUi();

inline constexpr const char* kEmojiFamily = "Twemoji";
inline constexpr const char* kColorEmojiFont = "Noto Color Emoji";
inline constexpr const char* kIconFont = "Material Icons";

}  // namespace qirvo::ui
