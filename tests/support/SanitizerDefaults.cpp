// Linked into every test binary of the sanitizer build. The test code's undefined-behaviour checks
// trap instead of calling the runtime (it compiles faster); ASan then reports the trap with its stack.
extern "C" const char* __asan_default_options()
{
    return "handle_sigill=1";
}
