#pragma once
// The PDF library's process-wide state, set up once before anything else of it runs. poppler keeps
// state that the first use of a process fills without a lock (the colour profiles that the first
// page drawing makes, the error handler); two first drawings side by side can free a profile twice
// and abort the program. Every caller of the library passes through `ready()` first, so the first
// drawing is always done alone, and everything after it finds the state made.

#include <cstddef>

namespace fildor::PdfLibrary {

// Sets the library up on the first call: silences its error output, then opens, reads and draws a
// one-page document made in memory. Other callers wait until that is done; later calls return at once.
void ready();

// Counts one page drawing for as long as it lives, and whether it began while the process's first
// drawing was still under way (which `ready()` rules out). Cheap: two atomic counters.
class Drawing {
public:
    Drawing();
    ~Drawing();
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;

private:
    bool first_;
};

// How many drawings of this process began while its first drawing was still under way.
std::size_t drawingsBesideTheFirst();

}  // namespace fildor::PdfLibrary
