// The car's application: builds every object once, takes a first scan to set up the border
// detector, then runs the 20 ms control cycle for ever: keypad, scan, borders, steering, drive,
// padding to the period, telemetry.
#include "ROVIK-library.h"
#include "cycle_timing.h"
#include "mbed.h"
#include "power_law.h"

// Red LED, driven low from start-up and never touched again.
DigitalOut led1(LED1);

int main() {
    namespace config = rovik::kestro::k66f::config;
    using rovik::kestro::k66f::ButtonHandler;

    Serial BTdebug(config::BLUETOOTH.TX, config::BLUETOOTH.RX, nullptr, 9600);
    ButtonHandler buttons(config::BUTTONS);
    BTdebug.baud(115200);
    rovik::Motor motorL(config::MOTOR_LEFT);
    rovik::Motor motorR(config::MOTOR_RIGHT);
    rovik::Encoder encoderLeft(config::EncoderL);
    rovik::Encoder encoderRight(config::EncoderR);
    rovik::MotorControl motorControlL(&motorL, &encoderLeft);
    rovik::MotorControl motorControlR(&motorR, &encoderRight);
    rovik::Camera camera0(config::CAMERA1);
    BTdebug.printf("Initialize camera(0)\n");
    int percentOfDetectorError = 92;
    rovik::Servo steering(config::SERVO1);
    atoms::Pid<float> steeringPid(config::STEERING_PID_CONFIG);
    BorderDetector detector;
    rovik::Image& scanImage = camera0.image();
    rovik::Image lineScanImageDifference{};
    Timer scopioSend;
    scopioSend.start();
    Timer loopTimer;
    const uint16_t loopTimePeriodUs = rovik::cycle::PERIOD_US;
    uint16_t loopTimePeriodOverflowCounter = 0;
    int16_t desiredPower = rovik::drive::START_POWER;

    // The first scan sets the detector's threshold and the borders the first cycle tracks.
    camera0.update();
    lineScanImageDifference = camera0.image().difference();
    detector.initalize(lineScanImageDifference.data, 30);
    detector.findBorder(lineScanImageDifference.data);

    for (;;) {
        loopTimer.reset();
        loopTimer.start();

        desiredPower = rovik::drive::presetPower(buttons.getPressed(), desiredPower);

        camera0.update();
        lineScanImageDifference = scanImage.difference();
        detector.findBorder(lineScanImageDifference.data);
        const int roadError = detector.error(percentOfDetectorError);

        const float goalAngle = steeringPid.step(static_cast<float>(roadError), 0.0f);
        steering.angleCenter(static_cast<int8_t>(goalAngle), false);

        const float powerErrorCoef = rovik::drive::powerErrorCoefficient(roadError);
        const float power = rovik::drive::basePower(desiredPower, powerErrorCoef);
        const int16_t powerDiffValue = steering.getCenterAngle();
        motorControlL.setSpeed(rovik::drive::leftSetPoint(power, powerDiffValue));
        motorControlR.setSpeed(rovik::drive::rightSetPoint(power, powerDiffValue));
        motorControlL.regulate(loopTimePeriodUs);
        motorControlR.regulate(loopTimePeriodUs);
        encoderLeft.updateSpeed(loopTimePeriodUs);
        encoderRight.updateSpeed(loopTimePeriodUs);

        loopTimer.stop();
        rovik::cycle::fillCycle(loopTimer.read_us(), loopTimePeriodUs,
                                loopTimePeriodOverflowCounter);

        if (scopioSend.read_ms() > config::SCOPIO_SEND_PERIOD_MS) {
            scopioSend.reset();
            rovik::sendSteeringDataScopio(BTdebug, detector, goalAngle);
        }
    }
}
