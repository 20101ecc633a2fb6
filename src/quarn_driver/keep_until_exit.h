// Large results a command is done with just before the process exits. Taking
// a checked unit apart node by node (trees, tokens, facts, typed form) costs
// a noticeable share of a whole check, while the operating system reclaims
// the whole address space at exit at once. A kept value stays reachable from
// here, so leak checkers do not count it; keeping another of the same type
// frees the one before, so a driver run many times in one process (as tests
// do) holds at most one of each.
#pragma once

#include <utility>

namespace quarn::driver {

template <class T>
void keep_until_exit(T value) {
  static T* kept = nullptr;  // never destroyed: that is the point
  T* fresh = new T(std::move(value));
  delete kept;
  kept = fresh;
}

}  // namespace quarn::driver
