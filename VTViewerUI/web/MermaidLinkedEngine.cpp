// Compiled into a program that links the web engine itself (VTViewerWebLinked): the renderer uses
// the linked bridge, wired to this program, and loads no plugin.
#include "VTViewerUI/MermaidBridge.h"
#include "VTViewerUI/MermaidWebViewManager.h"

namespace {
[[maybe_unused]] const bool linkedEngine = [] {
    MermaidWebViewManager::setHost(MermaidEngine::standardHost());
    MermaidEngine::useLinked([](const MermaidHost&) -> MermaidBridge* { return &MermaidWebViewManager::instance(); });
    return true;
}();
} // namespace
