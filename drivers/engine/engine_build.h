// The engine's sources are compiled once for each driver; ZELTO_BUILD_USB or ZELTO_BUILD_LPT
// selects the build. Each build's classes live in an inline namespace of their own, so that code
// names them plainly (`BlockProvider`) while the two builds can still sit in one process.
#pragma once

#if defined(ZELTO_BUILD_USB) && defined(ZELTO_BUILD_LPT)
#error "the engine is built for one driver at a time"
#endif
#if !defined(ZELTO_BUILD_USB) && !defined(ZELTO_BUILD_LPT)
#error "define ZELTO_BUILD_USB or ZELTO_BUILD_LPT"
#endif

#if defined(ZELTO_BUILD_USB)
#define ZELTO_ENGINE_BEGIN inline namespace engine_usb {
#else
#define ZELTO_ENGINE_BEGIN inline namespace engine_lpt {
#endif
#define ZELTO_ENGINE_END }
