// The server library's start-up and exit: the class's registration list, the registrar that
// keeps the class's registry entries right, the library's module object, and the library's entry
// routine that runs them.
#pragma once

#include "platform/com/registrar.h"
#include "platform/win32/types.h"

// "clsid", "description" and "progid" of the player class, in that order.
const TRegList& RegistrationList();

// Static set-up at library load: no registrar and no command line yet.
void InitRegistrationList();

// The library's attach: for a process attach (reason 1) the registration command line (empty),
// the registrar (which compares the class's registry entries with the hive and rewrites them
// when they differ) and the library's module object with its resources, and the options' help
// file installed. An exception on the way is shown in a box captioned "EXCEPTION" and refuses
// the load (0). Any other reason: 1 at once.
BOOL OnProcessAttach(HINSTANCE instance, DWORD reason, LPVOID reserved);

// Exit routine: deletes the command line, then the registrar.
void FreeRegistrar();

// The library's entry as the loader calls it, with the runtime's start-up and exit code around
// OnProcessAttach: a process attach first sets the library's state to its initial values; a
// detach (also after a refused attach) runs the exit routines and deletes the module object.
BOOL LibraryEntry(HINSTANCE instance, DWORD reason, LPVOID reserved);
