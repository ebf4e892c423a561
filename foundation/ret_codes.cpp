/*
 * Builds the text from a phrase and the number; the number tells apart codes that share the
 * default phrase.
 */
#include "foundation/ret_codes.h"

namespace {

const char* Meaning(int32_t code) {
  switch (code) {
    case RET_CODE_OK:
      return "выполнено";
    case RET_CODE_DECODER_OFF:
      return "устройство не подключено или занято";
    case RET_CODE_IO_ERROR:
      return "ошибка ввода-вывода";
    case RET_CODE_DATA_DISTORSION:
      return "искажённый ответ";
    case RET_CODE_INPUT_TIMEOUT:
      return "нет ответа за отведённое время";
    case RET_CODE_NO_CONNECTION:
      return "нет соединения с сервером";
    case RET_CODE_SEND_ERROR:
      return "ошибка передачи";
    case RET_CODE_ANSWER_TIMEOUT:
      return "сервер не ответил за отведённое время";
    case RET_CODE_END_POTOK:
      return "связь закрыта";
    case RET_CODE_REFUSED:
      return "вызов отклонён";
    case RET_CODE_NO_DATA:
      return "нет данных";
    case RET_CODE_ANSWER_ERROR:
      return "устройство ответило ошибкой";
    case RET_CODE_NO_MEMORY:
      return "недостаточно памяти";
    case RET_CODE_WAIT_FAILED:
      return "сбой ожидания или настройки порта";
    // Device error bytes land here, and so does RET_CODE_UNKNOWN_COMMAND (101), which has no case
    // of its own.
    default:
      return "ошибка устройства";
  }
}

}  // namespace

// Meaning returns a phrase for every code, never null, which the std::string constructor relies
// on.
std::string RetCodeText(int32_t code) {
  return std::string(Meaning(code)) + " (код " + std::to_string(code) + ")";
}
