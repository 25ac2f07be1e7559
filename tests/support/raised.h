// Capturing the error an action raises.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/core/errors.h"

namespace gavrix::test {

// The engine code the action raises, 0 when it succeeds.
inline std::uint16_t CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EGavrixEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// The error the action raises; a test failure when it raises none.
inline EGavrixEngineError Raised(const std::function<void()>& action) {
  try {
    action();
  } catch (const EGavrixEngineError& e) {
    return e;
  }
  ADD_FAILURE() << "no error raised";
  return EGavrixEngineError(TErrorInfo{});
}

// The message of the database error (the dataset layer's, or the engine's,
// which derives from it) the action raises; empty when it succeeds.
inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "";
}

}  // namespace gavrix::test
