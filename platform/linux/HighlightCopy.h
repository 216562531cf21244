#pragma once

#include <functional>

class Pasteboard;
class QObject;

// A copy without a keystroke: the highlighted text (PRIMARY) is put on the clipboard, as a copy
// keystroke would have put it, for a window where a keystroke could do harm or go wrong. `done`
// is told whether anything was highlighted (where nothing was, the console says so too); it is not
// called once `context` is gone.
void copyHighlight(Pasteboard& pasteboard, QObject* context, std::function<void(bool copied)> done);
