// What every test executable includes, compiled once per build tree (KORVANE_PCH): the
// libraries' common headers and GoogleTest with GoogleMock.
#pragma once

#include "base/precompiled.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
