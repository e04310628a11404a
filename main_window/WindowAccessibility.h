#pragma once

// How assistive technology sees the window: its controls listed in reading order, the six that Tab
// visits in tab order, each caption before its field; and the About label as a button named
// "About", whose press shows the About box as a click does. Installed once, before the first window
// is made; later calls do nothing.
void InstallWindowAccessibility();
