// The tests' precompiled header: the core set plus the test framework.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Core.h"
