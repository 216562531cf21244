// Chromium inside the web engine frees some objects through a base type, and the engine keeps
// allocations past exit (as the shared diagram page does, by design); the address sanitizer would
// stop on both, in code that is not ours. Options from ASAN_OPTIONS still apply on top.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0:detect_leaks=0";
}
