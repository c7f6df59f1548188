// Linked into every test of the ThreadSanitizer build.

// Qt Test keeps a watchdog thread, so children that a test forks (network
// namespaces, fake servers) come from a process with two threads; they start
// threads of their own all the same.
extern "C" const char *__tsan_default_options()
{
    return "die_after_fork=0";
}

// Qt is not built with ThreadSanitizer: its futex-based locking is invisible.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:libQt6Core.so\nrace:libQt6Test.so\n";
}
