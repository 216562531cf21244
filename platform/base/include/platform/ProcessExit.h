#pragma once

// Ends the process without running the libraries' static destructors. The sound server client
// inside Qt Multimedia tears its event loop down from one of them and, under load, trips its own
// assertion and aborts after everything of ours has finished. Output is flushed, and a leak-checking
// build checks for leaks first, as a normal exit would.
[[noreturn]] void exitSkippingLibraryTeardown(int status);
