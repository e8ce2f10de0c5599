#pragma once

// KB_EXPORT marks what the program exports to the modules it loads (the
// desktop module calls back into the service and platform code that lives in
// the executable). Everything else is built with hidden visibility.
//
// The executable exports only symbols of namespace kb that carry this mark
// (cmake/program_exports.dynlist), and the build checks that every symbol the
// modules need from the program is in its dynamic symbol table
// (cmake/check_module_imports.py), so a declaration the desktop module starts
// to use without the mark fails the build, not the start of windowed mode.
//
// Exception types that may cross between the program and a module need the
// mark as well, so that both sides agree on their type information.
//
// Windows: no visibility attributes; the program exports everything there
// (--export-all-symbols) and the module links its import library.
#if defined(_WIN32)
#define KB_EXPORT
#else
#define KB_EXPORT __attribute__((visibility("default")))
#endif
