#pragma once
// How our programs end on a fault. ggml (under llama.cpp and whisper.cpp) installs a handler for
// uncaught exceptions that attaches gdb to the process and prints a backtrace, and does the same
// before its internal aborts. Every program of ours calls quietCrashes() first thing in main(),
// before it starts a thread: a fault then ends the process with one line on standard error and
// SIGABRT, and never starts a debugger. Header only, so that helpers that link nothing of ours
// (fildor-whisper) can call it too.

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>

namespace fildor {

// Names only the exception's type: its message may carry text of a document or of a server.
[[noreturn]] inline void terminateQuietly() noexcept {
    const char* name = "unbekannt";
    char* readable = nullptr;
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
        int status = 0;
        readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        name = status == 0 && readable ? readable : type->name();
        std::fprintf(stderr, "Abbruch: nicht abgefangene Ausnahme (%s)\n", name);
    } else {
        std::fputs("Abbruch: interner Fehler\n", stderr);
    }
    std::free(readable);
    std::abort();
}

inline void quietCrashes() {
    // Read by ggml each time it is about to run the debugger, also before its own aborts.
    ::setenv("GGML_NO_BACKTRACE", "1", 1);
    std::set_terminate(terminateQuietly);
}

}  // namespace fildor
