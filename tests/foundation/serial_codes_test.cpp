/*
 * Checks two tables of foundation codes: which completion code SerialRetCode gives for a port
 * status, and which Russian text RetCodeText gives for a code.
 */
#include "foundation/serial_codes.h"

#include <gtest/gtest.h>

#include "foundation/ret_codes.h"

using platform::SerialStatus;

TEST(SerialRetCodeTest, EveryPortResultHasItsCompletionCode) {
  const struct {
    // Several statuses share one code: Gone, NotOpen, NotFound and Busy all become
    // RET_CODE_DECODER_OFF, and a port without modem lines counts as success, so the mapping
    // cannot be reversed.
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

TEST(RetCodeTextTest, EveryCodeSaysWhatWentWrongAndGivesTheNumber) {
  // Negative codes are not one group: -1 has wording of its own, while -3 falls through to the
  // device error text with its sign kept.
  const struct {
    int32_t code;
    const char* text;
  } rows[] = {
      {RET_CODE_DECODER_OFF, "устройство не подключено или занято (код 1)"},
      {RET_CODE_IO_ERROR, "ошибка ввода-вывода (код 3)"},
      {RET_CODE_INPUT_TIMEOUT, "нет ответа за отведённое время (код 8)"},
      {RET_CODE_NO_CONNECTION, "нет соединения с сервером (код 9)"},
      {RET_CODE_ANSWER_ERROR, "устройство ответило ошибкой (код 128)"},
      {RET_CODE_WAIT_FAILED, "сбой ожидания или настройки порта (код -1)"},
      // Anything else is the device's own error byte.
      {5, "ошибка устройства (код 5)"},
      {-3, "ошибка устройства (код -3)"},
  };
  for (const auto& row : rows) EXPECT_EQ(RetCodeText(row.code), row.text) << row.code;
}
