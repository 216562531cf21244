#pragma once

// Corvale is a shared library built with hidden symbols; only what is marked here is visible.
#if defined(CORVALE_BUILDING)
#define CORVALE_EXPORT __attribute__((visibility("default")))
#else
#define CORVALE_EXPORT
#endif
