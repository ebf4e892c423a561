// Completion codes of the serial links, from the results of the serial port layer.
#pragma once

#include <cstdint>

#include "platform/serial.h"

// Ok and NoModemLines (a port without modem lines) 0; Gone, NotOpen, NotFound and Busy
// RET_CODE_DECODER_OFF (1: the device is not there or cannot be had, as the Windows errors
// 995, 31, 5 and 6 are reported); Timeout RET_CODE_INPUT_TIMEOUT (8); Stopped
// RET_CODE_END_POTOK (44); IoError RET_CODE_IO_ERROR (3); BadSettings -1 (a port that cannot be
// configured).
int32_t SerialRetCode(platform::SerialStatus status);
