// KVConfig: opens the player server's options sheet outside the jukebox host. It starts OLE,
// makes one object of the server's class in-process through the class factory, runs the
// object's configuration method (whose sheet and modal loop live in the server) and lets
// everything go again. The server is reached only through COM.
#pragma once

#include "platform/com/unknown.h"
#include "platform/win32/types.h"

inline constexpr char kLauncherErrorCaption[] = "Configure Kelvadro Error";
inline constexpr char kOleFailedText[] = "Could not initialize OLE";
inline constexpr char kServerMissingText[] =
    "Could not open Kelvadro COM server 'izeltokv.dll'\nInstallation is probably corrupted";

// The program: 1 when OLE cannot be started, else 0 (also when the server cannot be had or
// refuses to show its sheet). The arguments are those of a Windows program's entry; none is
// used.
int LauncherMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);

// One object of class `clsid`, its interface `iid` stored in *out. *out is left as the caller
// set it when the class object cannot be had.
void CreateServerObject(REFCLSID clsid, REFIID iid, void** out);
