#pragma once
// The program's title: window caption, tray tooltip, balloon and error-box title.
inline constexpr char kApplicationTitle[] = "Tavik DNS Updater";
