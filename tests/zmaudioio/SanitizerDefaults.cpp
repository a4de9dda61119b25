// Sanitizer settings for the tests that start PortAudio.
//
// ALSA loads plugins (and the sound libraries they pull in) while PortAudio
// probes devices, and unloads them again; what their static initialisers
// allocated is never freed. The stacks of those allocations reach
// snd_dlopen only with slow unwinding, past the unloaded modules.
#if defined(__SANITIZE_ADDRESS__)

extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:snd_dlopen\n";
}

#endif
