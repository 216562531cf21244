// Chromium inside the web engine frees some objects through a base type, and the engine keeps
// allocations past exit (as the shared diagram page does, by design); the address sanitizer would
// stop on both, in code that is not ours. Options from ASAN_OPTIONS still apply on top.
// Where Qt has no frame pointers, leak stacks are taken in full so that the engine's suppression
// sees the engine behind them.
extern "C" const char* __asan_default_options() {
#ifdef VANTIRO_FULL_LEAK_STACKS
    return "new_delete_type_mismatch=0:detect_leaks=0:fast_unwind_on_malloc=0";
#else
    return "new_delete_type_mismatch=0:detect_leaks=0";
#endif
}
