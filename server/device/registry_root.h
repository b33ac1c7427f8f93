// The product's key under HKEY_LOCAL_MACHINE, shared by the connection settings (ParallelPort),
// the COM object's set-up (Parameters, EQ_Settings) and the tone page.
#pragma once

inline constexpr char RegistryRoot[] = "SOFTWARE\\Brackwen fenwork\\Zelto\\Kelvadro";
