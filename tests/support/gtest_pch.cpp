// The target that compiles GoogleTest's header once for every test
// program; it needs a file of its own to compile, and this is it.
