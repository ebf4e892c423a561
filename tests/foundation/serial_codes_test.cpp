#include "foundation/serial_codes.h"

#include <gtest/gtest.h>

#include "foundation/ret_codes.h"

using platform::SerialStatus;

TEST(SerialRetCodeTest, EveryPortResultHasItsCompletionCode) {
  const struct {
    SerialStatus status;
    int32_t code;
  } rows[] = {
      {SerialStatus::Ok, RET_CODE_OK},
      {SerialStatus::NoModemLines, RET_CODE_OK},
      {SerialStatus::Gone, RET_CODE_DECODER_OFF},
      {SerialStatus::NotOpen, RET_CODE_DECODER_OFF},
      {SerialStatus::NotFound, RET_CODE_DECODER_OFF},
      {SerialStatus::Busy, RET_CODE_DECODER_OFF},
      {SerialStatus::Timeout, RET_CODE_INPUT_TIMEOUT},
      {SerialStatus::Stopped, RET_CODE_END_POTOK},
      {SerialStatus::IoError, RET_CODE_IO_ERROR},
      {SerialStatus::BadSettings, -1},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(SerialRetCode(row.status), row.code) << platform::SerialStatusName(row.status);
  }
}
