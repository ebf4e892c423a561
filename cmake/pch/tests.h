// Precompiled for the tests of one folder when TRANSDUCER_PCH is on (cmake/pch/common.h and the
// test framework).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common.h"
