/*
 * Folds the port layer's statuses into completion codes; several share one code, so the status
 * cannot be recovered from it.
 */
#include "foundation/serial_codes.h"

#include "foundation/ret_codes.h"

int32_t SerialRetCode(platform::SerialStatus status) {
  using platform::SerialStatus;
  switch (status) {
    case SerialStatus::Ok:
    case SerialStatus::NoModemLines:
      return RET_CODE_OK;
    case SerialStatus::Gone:
    case SerialStatus::NotOpen:
    case SerialStatus::NotFound:
    case SerialStatus::Busy:
      return RET_CODE_DECODER_OFF;
    case SerialStatus::Timeout:
      return RET_CODE_INPUT_TIMEOUT;
    case SerialStatus::Stopped:
      return RET_CODE_END_POTOK;
    case SerialStatus::BadSettings:
      // The same value as RET_CODE_WAIT_FAILED, whose text also names port set-up.
      return -1;
    case SerialStatus::IoError:
      return RET_CODE_IO_ERROR;
  }
  // Reached only by a value outside the cases above.
  return RET_CODE_IO_ERROR;
}
