// Settings read by the returning heap (jemalloc) at its start, linked into the
// programs that serve crowds. A crowd of connections frees its memory all at
// once when it goes: the heap's own thread hands free pages back to the system
// within about a second, where a heap that keeps them for reuse would hold the
// crowd's peak for the life of the process. Pages are returned outright rather
// than only marked as unused (muzzy), so the resident figure an administrator
// reads falls with them.
extern "C" {
// The name and the type are the heap's own: it reads this symbol if present.
// NOLINTNEXTLINE(readability-identifier-naming)
extern const char* malloc_conf;
const char* malloc_conf = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0";
}
