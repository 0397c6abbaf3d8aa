// The actuation tables shared with the Cortex-M4F test image.
#include <gtest/gtest.h>

#include "encoder_vectors.h"
#include "gtest_reporter.h"
#include "motor_control_vectors.h"
#include "motor_vectors.h"
#include "servo_vectors.h"

namespace {

// Passes a fresh GtestReporter to the check function of each vector header, so the tests hold no
// expected values themselves and a table is checked here only through its own call.
TEST(ActuationVectors, MotorWidths) {
    vectors::GtestReporter r;
    vectors::check_motor(r);
}

TEST(ActuationVectors, EncoderSpeed) {
    vectors::GtestReporter r;
    vectors::check_encoder(r);
}

TEST(ActuationVectors, RegulatorSteps) {
    vectors::GtestReporter r;
    vectors::check_motor_control(r);
}

TEST(ActuationVectors, ServoArithmetic) {
    vectors::GtestReporter r;
    vectors::check_servo(r);
}

}  // namespace
