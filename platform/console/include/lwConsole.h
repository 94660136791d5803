// The Loomwire text console: everything a console program needs.
#pragma once

#include "lwArgs.h"
#include "lwBlanks.h"
#include "lwConsoleCalls.h"
#include "lwConsoleWindow.h"
#include "lwKey.h"
#include "lwThread.h"
#include "lwValueText.h"
