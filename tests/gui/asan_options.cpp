// Mesa loads its drivers with dlopen and unloads them at exit, so the small allocations it never
// frees show up as leaks of an "unknown module" that no suppression can name. The window tests
// keep every other sanitizer check; only leak detection is off for this binary.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
