// Puts the terminal back the way the program found it, from anywhere: a normal end, EndProgram,
// exit(), or a signal (SIGINT, SIGTERM, SIGHUP, and crashes such as SIGSEGV or SIGABRT, after
// which the signal is raised again). Only async-signal-safe calls are made when restoring.
#pragma once

#include <string_view>

namespace lwTerminalRestore {
// Saves the modes of the terminal that keys come from (fd) as the program found them; call
// before curses changes them.
void SaveModes(int fd);
// Arms the restore with the byte sequence that leaves full-screen mode.
void Arm(std::string_view leaveSequence);
// The terminal has been put back by its owner; nothing is left to do.
void Disarm();
// Restores the terminal if it is still armed (async-signal-safe).
void Now();
// Installs the signal handlers and the exit handler that call Now().
void InstallHandlers();
}  // namespace lwTerminalRestore
