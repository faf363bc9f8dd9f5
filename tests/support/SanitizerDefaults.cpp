// Linked into every test binary of the sanitizer build. The test code's undefined-behaviour checks
// trap instead of calling the runtime (it compiles faster); ASan then reports the trap with its stack.
// Freed memory is overwritten, so that a stale read inside a library ASan does not instrument
// (Qt's containers) meets garbage and fails instead of finding the old bytes still there.
extern "C" const char* __asan_default_options()
{
    return "handle_sigill=1:max_free_fill_size=65536:free_fill_byte=255";
}
