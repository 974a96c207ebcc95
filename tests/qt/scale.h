// The device pixel ratio the run asked for (`--scale=N`), which the tests check they have.
#pragma once

namespace qt_tests {
extern double expected_scale;
}
