// Sanitizer suppressions built into every test program, for FFmpeg's and SDL's own libraries only; our
// code gets none. The runtimes look these functions up when the program starts.

#if defined(__SANITIZE_THREAD__)
// FFmpeg's frame-threaded decoders hand pictures and buffer references between their worker threads
// with C11 atomics inside libavcodec and libavutil, which are not built with ThreadSanitizer; it cannot
// see that ordering and reports a buffer released on our thread as a race with its allocation on a
// worker.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libavcodec.so\n"
         "race:libavutil.so\n";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// SDL keeps per-thread state (its error text) for every thread that calls it and frees it only for the
// threads it made itself; playback opens the sound device on whichever thread starts it, the library's
// pacing thread included when a host replays from its end-of-playback handler.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2\n"; }
#endif
