#pragma once

// Tapwire is a shared library built with hidden symbols; only what is marked here is visible.
#if defined(TAPWIRE_BUILDING)
#define TAPWIRE_EXPORT __attribute__((visibility("default")))
#else
#define TAPWIRE_EXPORT
#endif
