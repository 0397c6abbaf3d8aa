// The car's library in one include: every driver, the vision code, the control primitives, the
// keypad, the telemetry and the board configuration.
#pragma once

#include "BorderDetector.h"
#include "ButtonHandler.h"
#include "Camera.h"
#include "Config.h"
#include "Encoder.h"
#include "Image.h"
#include "Log.h"
#include "Motor.h"
#include "MotorControl.h"
#include "Servo.h"
#include "SoftPWM.h"
#include "atoms/control/pid.h"
#include "atoms/numeric/value.h"
#include "util.h"
