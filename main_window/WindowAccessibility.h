#pragma once

// How assistive technology sees the window: its controls listed in reading order, the six that Tab
// visits in tab order, each caption before its field; the About label as a button named "About",
// whose press returns at once and shows the About box as a click does, from the event loop; and the
// status line as a status bar named with what the window last told of it (TMainForm::SpokenStatus).
// Installed once, before the first window is made; later calls do nothing.
void InstallWindowAccessibility();
