/*
 * Keeps marked classes visible to the library's users while it is built.
 */
#pragma once

#if defined(SPARVEL_BUILDING)
#define SPARVEL_EXPORT __attribute__((visibility("default")))
#else
#define SPARVEL_EXPORT
#endif
