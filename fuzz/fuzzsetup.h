#ifndef FUZZSETUP_H
#define FUZZSETUP_H

#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>

// The track code writes a debug line per point; with debug output on, formatting and printing
// them would be most of every run.
inline void disableDebugOutput()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
}

// A broken invariant is a finding: abort so libFuzzer saves the input.
#define FUZZ_CHECK(condition) \
    do { \
        if (!(condition)) { \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort(); \
        } \
    } while (false)

#endif // FUZZSETUP_H
