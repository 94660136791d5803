/*
 * Sets up a window's starting state; the atomic counter gives windows built concurrently different
 * ids.
 */
#include "lwWindowModel.h"

#include <atomic>

namespace {
std::atomic<std::uint64_t> nextId{1};
}

lwWindowModel::lwWindowModel(int rows, int columns, bool isApplication)
    : grid(rows, columns), application(isApplication), shown(isApplication), id(nextId++) {}
