// LW_API marks what libloomwire.so exports. The library is built with hidden visibility, so
// everything else stays inside it; every public class and function carries the macro.
// Exporting a class also exports its type information, so an exception type of the library
// thrown in one module (a plug-in loaded with dlopen) is caught by its type in another.
#pragma once

// Exported from libloomwire.so (default visibility).
#define LW_API __attribute__((visibility("default")))
// A nested implementation type of an exported class would take that class's visibility; LW_LOCAL
// on its declaration keeps it, and all its members, inside the library.
#define LW_LOCAL __attribute__((visibility("hidden")))
