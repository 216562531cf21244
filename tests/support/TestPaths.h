#pragma once

#include <QString>

namespace testsupport {

// Paths in this clone's sources and build folder. Suites name them relative to those roots, and
// only TestPaths.cpp is compiled with the roots themselves, so the suites' objects are the same in
// every clone and a compiler cache filled by one serves the next.
QString sourcePath(const char* relative);
QString buildPath(const char* relative);

} // namespace testsupport
