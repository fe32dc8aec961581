#pragma once

#include "host/SupervisorHost.h"

namespace app {

// The numbers by which the window's resources, controls, commands and timers are known.
namespace ids {

// Dialog templates, bitmaps, icons, strings and menus.
inline constexpr int kAboutTemplate = 100;
inline constexpr int kAboutString = 101; // "&About Tervalo..."
inline constexpr int kMainTemplate = 102;
inline constexpr int kAppIcon = 128;
inline constexpr int kLogoBitmap = 143;
inline constexpr int kLampRed = 247;
inline constexpr int kLampGreen = 248;
inline constexpr int kLampDarkGreen = 251;
inline constexpr int kTrayMenu = 252;

// Controls of template 102.
inline constexpr int kCloseButton = 1; // also the "OK" command
inline constexpr int kCancelCommand = 2;
inline constexpr int kClosePositionsButton = 3;
inline constexpr int kConnectButton = 4;
inline constexpr int kCancelOrdersButton = 5;
inline constexpr int kTabControl = 1001;
inline constexpr int kAccountValueBox = 1002;
inline constexpr int kPositionsList = 1003;
inline constexpr int kOrdersList = 1004;
inline constexpr int kClockBox = 1005;
inline constexpr int kInternetLamp = 1008;
inline constexpr int kTwsLamp = 1009;
inline constexpr int kSupervisorLamp = 1010;
inline constexpr int kAccountCombo = 1012;
inline constexpr int kOptionsButton = 1019;
inline constexpr int kGraph = 1020;

// Control of template 100.
inline constexpr int kAboutOk = 1;

// Commands.
inline constexpr int kAboutCommand = 16; // the window menu's About item
inline constexpr int kTrayAbout = 32771;
inline constexpr int kTrayMaximize = 32772;
inline constexpr int kTrayMinimize = 32773;
inline constexpr int kTrayCancelOrders = 32774;
inline constexpr int kTrayClosePositions = 32775;
inline constexpr int kTrayExit = 1;

// The timers, which the host runs.
using host::kGraphTimer;
using host::kPumpTimer;
using host::kRenewTimer;
using host::kSuperviseTimer;

} // namespace ids

} // namespace app
