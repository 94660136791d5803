// Marks the types and functions that the shared library exports; everything else is hidden.
#pragma once

#define LW_API __attribute__((visibility("default")))
