// Linked into every test of the ThreadSanitizer build.

// Qt Test keeps a watchdog thread, so children that a test forks (network
// namespaces, fake servers) come from a process with two threads; they start
// threads of their own all the same.
extern "C" const char *__tsan_default_options()
{
    return "die_after_fork=0";
}

// Each suppression names one function and the false positive it answers.
extern "C" const char *__tsan_default_suppressions()
{
    // Qt Test's watchdog thread wakes its QWaitCondition under a QMutex, whose
    // futex TSan cannot see (Qt is not built for it); the main thread then
    // destroys the condition after joining the watchdog.
    return "race:QWaitCondition::~QWaitCondition\n"
           // The same watchdog's memory, freed by qRun itself after
           // QThread::wait, whose futex TSan cannot see either. Test functions
           // are not called from qRun's own frame, so their races still show.
           "race:QTest::qRun\n";
}
